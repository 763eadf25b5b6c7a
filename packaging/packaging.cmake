# What `cmake --install` puts beside the program, and the packages cpack
# makes of it: a .deb on Linux (cpack -G DEB), a .zip from the Windows cross
# build (cpack -G ZIP).
include(GNUInstallDirs)

# The version the usage screen and every archive header show.
set(TARNWICK_VERSION 1.0a)

if(WIN32)
  # A sysop unzips and copies tarnwick.exe and tarnwick-night.exe into the
  # Mystic directory. Every
  # text in the zip has CR LF line ends, so that Notepad shows it whole; the
  # manual is the man page rendered as plain text.
  install(FILES ${CMAKE_CURRENT_LIST_DIR}/README-windows.txt DESTINATION . RENAME README.txt)
  set(crlf_script ${CMAKE_CURRENT_LIST_DIR}/crlf-text.cmake)
  find_program(TARNWICK_GROFF groff)
  if(TARNWICK_GROFF)
    add_custom_command(
      OUTPUT ${CMAKE_BINARY_DIR}/MANUAL.txt
      COMMAND ${CMAKE_COMMAND} -DGROFF=${TARNWICK_GROFF} -DIN=${PROJECT_SOURCE_DIR}/doc/tarnwick.1
              -DOUT=${CMAKE_BINARY_DIR}/MANUAL.txt -P ${crlf_script}
      DEPENDS ${PROJECT_SOURCE_DIR}/doc/tarnwick.1 ${crlf_script} VERBATIM)
    install(FILES ${CMAKE_BINARY_DIR}/MANUAL.txt DESTINATION .)
  else()
    message(WARNING "groff not found: the zip will have no MANUAL.txt (Debian package groff-base)")
  endif()
  # The licence.
  set(crlf_texts)
  foreach(pair "${PROJECT_SOURCE_DIR}/LICENSE=LICENSE.txt")
    string(REPLACE "=" ";" pair ${pair})
    list(GET pair 0 plain)
    list(GET pair 1 text)
    add_custom_command(
      OUTPUT ${CMAKE_BINARY_DIR}/${text}
      COMMAND ${CMAKE_COMMAND} -DIN=${plain} -DOUT=${CMAKE_BINARY_DIR}/${text} -P ${crlf_script}
      DEPENDS ${plain} ${crlf_script} VERBATIM)
    list(APPEND crlf_texts ${CMAKE_BINARY_DIR}/${text})
  endforeach()
  add_custom_target(package_texts ALL DEPENDS ${crlf_texts}
                    $<$<BOOL:${TARNWICK_GROFF}>:${CMAKE_BINARY_DIR}/MANUAL.txt>)
  install(FILES ${crlf_texts} DESTINATION .)

  # The version Explorer shows under Properties, Details.
  enable_language(RC)
  string(REGEX MATCH "^([0-9]+)\\.([0-9]+)" _ ${TARNWICK_VERSION})
  set(TARNWICK_VERSION_MAJOR ${CMAKE_MATCH_1})
  set(TARNWICK_VERSION_MINOR ${CMAKE_MATCH_2})
  configure_file(${CMAKE_CURRENT_LIST_DIR}/tarnwick.rc.in ${CMAKE_BINARY_DIR}/tarnwick.rc @ONLY)
  target_sources(tarnwick PRIVATE ${CMAKE_BINARY_DIR}/tarnwick.rc)
else()
  # Debian's places: the man page and the changelog gzipped without a time
  # stamp (a package without a Debian revision names its changelog
  # changelog.gz), the licence in the machine-readable copyright file,
  # example scheduler files beside the README.
  set(doc_dir ${CMAKE_INSTALL_DATAROOTDIR}/doc/tarnwick)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/debian/copyright ${CMAKE_BINARY_DIR}/copyright @ONLY)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/debian/changelog ${CMAKE_BINARY_DIR}/changelog @ONLY)
  set(gzipped)
  foreach(pair "${PROJECT_SOURCE_DIR}/doc/tarnwick.1=tarnwick.1.gz"
               "${PROJECT_SOURCE_DIR}/doc/tarnwick-restore.1=tarnwick-restore.1.gz"
               "${PROJECT_SOURCE_DIR}/doc/tarnwick-night.1=tarnwick-night.1.gz"
               "${CMAKE_BINARY_DIR}/changelog=changelog.gz")
    string(REPLACE "=" ";" pair ${pair})
    list(GET pair 0 plain)
    list(GET pair 1 packed)
    add_custom_command(
      OUTPUT ${CMAKE_BINARY_DIR}/${packed}
      COMMAND sh -c "gzip -9n <\"$0\" >\"$1\"" ${plain} ${CMAKE_BINARY_DIR}/${packed}
      DEPENDS ${plain} VERBATIM)
    list(APPEND gzipped ${CMAKE_BINARY_DIR}/${packed})
  endforeach()
  add_custom_target(package_texts ALL DEPENDS ${gzipped})
  install(FILES ${CMAKE_BINARY_DIR}/tarnwick.1.gz ${CMAKE_BINARY_DIR}/tarnwick-restore.1.gz
                ${CMAKE_BINARY_DIR}/tarnwick-night.1.gz
          DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES ${PROJECT_SOURCE_DIR}/README.md ${CMAKE_BINARY_DIR}/copyright
                ${CMAKE_BINARY_DIR}/changelog.gz
          DESTINATION ${doc_dir})
  # Cron lines written for the nightly wrapper this package once had call
  # /usr/libexec/tarnwick/tarnwick-night: a relative link there starts the
  # program, wherever the package is unpacked.
  install(CODE "file(MAKE_DIRECTORY \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBEXECDIR}/tarnwick\")
    file(CREATE_LINK ../../${CMAKE_INSTALL_BINDIR}/tarnwick-night
      \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBEXECDIR}/tarnwick/tarnwick-night\" SYMBOLIC)")
  # A stripped install (cpack) also drops the sections Debian's own
  # packages drop: .comment, the compilers' names and versions, and .note.
  foreach(program tarnwick tarnwick-restore tarnwick-night)
    install(CODE "if(CMAKE_INSTALL_DO_STRIP)
      execute_process(COMMAND \"${CMAKE_STRIP}\" --remove-section=.comment --remove-section=.note
        \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/$<TARGET_FILE_NAME:${program}>\"
        COMMAND_ERROR_IS_FATAL ANY)
    endif()")
  endforeach()
  install(FILES ${CMAKE_CURRENT_LIST_DIR}/examples/tarnwick.cron
                ${CMAKE_CURRENT_LIST_DIR}/examples/tarnwick.service
                ${CMAKE_CURRENT_LIST_DIR}/examples/tarnwick.timer
          DESTINATION ${doc_dir}/examples)
endif()

set(CPACK_PACKAGE_NAME tarnwick)
set(CPACK_PACKAGE_VENDOR "tarnwick developers")
set(CPACK_PACKAGE_CONTACT "tarnwick developers <tarnwick@${TARNWICK_SITE_HOST}>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "KVT Log Manager: moves old Mystic BBS log lines into a dated archive tree")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
  "tarnwick is run nightly from a Mystic BBS directory with the number of days\n"
  "to keep. Log lines older than that move out of mutil.log, the server logs and\n"
  "the node logs into logs/<year>/<month>/<day>/, and each main log keeps only\n"
  "the recent lines.")
set(CPACK_PACKAGE_VERSION ${TARNWICK_VERSION})
set(CPACK_STRIP_FILES ON)

if(WIN32)
  set(package_generator ZIP)
  set(CPACK_PACKAGE_FILE_NAME "tarnwick-${TARNWICK_VERSION}-win64")
else()
  set(package_generator DEB)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  # The C and C++ runtime libraries the binary links, as dpkg-shlibdeps
  # (package dpkg-dev) finds them; without it, the libraries by name.
  find_program(TARNWICK_DPKG_SHLIBDEPS dpkg-shlibdeps)
  if(TARNWICK_DEB_ARCH)
    # A cross build (cmake/*-linux-gnu*.cmake) names its package's machine.
    # dpkg-shlibdeps would name the cross toolchain's own copies of the
    # libraries (libc6:arm64 ...). These are the versions it gives the
    # amd64 build of the same code with the same compiler; the package test
    # checks the C library's against the versions the program asks for.
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${TARNWICK_DEB_ARCH})
    set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6 (>= 2.34), libgcc-s1 (>= 3.0), libstdc++6 (>= 11)")
  elseif(TARNWICK_DPKG_SHLIBDEPS)
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  else()
    set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libgcc-s1, libstdc++6")
  endif()
endif()

set(CPACK_GENERATOR ${package_generator})
include(CPack)

if(TARNWICK_TESTS)
  # Makes the package into a scratch directory, unpacks it and runs what it
  # holds: ctest -L package.
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  set(package_environment
      "TARNWICK_PACKAGE=${package_generator}"
      "TARNWICK_CPACK=${CMAKE_CPACK_COMMAND}"
      "TARNWICK_CPACK_CONFIG=${CMAKE_BINARY_DIR}/CPackConfig.cmake"
      "TARNWICK_DEBIAN_FLAGS=${TARNWICK_DEBIAN_FLAGS}")
  if(TARNWICK_DEB_ARCH)
    list(APPEND package_environment "TARNWICK_DEB_ARCH=${TARNWICK_DEB_ARCH}")
  endif()
  list(APPEND package_environment ${tarnwick_runner_environment})
  add_test(NAME package.${package_generator}
           COMMAND ${Python3_EXECUTABLE} -m unittest -v test_package
           WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}/tests/e2e)
  set_tests_properties(package.${package_generator} PROPERTIES
    ENVIRONMENT "${package_environment}" LABELS package)
endif()
