# What `cmake --install` puts beside the program, and the packages cpack
# makes of it: a .deb on Linux (cpack -G DEB), a .zip from the Windows cross
# build (cpack -G ZIP).
include(GNUInstallDirs)

if(WIN32)
  # A sysop unzips and copies tarnwick.exe into the Mystic directory; the
  # README text has CR LF line ends so that Notepad shows it whole.
  install(FILES ${CMAKE_CURRENT_LIST_DIR}/README-windows.txt DESTINATION . RENAME README.txt)
else()
  install(FILES ${PROJECT_SOURCE_DIR}/doc/tarnwick.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()

set(CPACK_PACKAGE_NAME tarnwick)
set(CPACK_PACKAGE_VENDOR "tarnwick developers")
set(CPACK_PACKAGE_CONTACT "tarnwick developers <tarnwick@${TARNWICK_SITE_HOST}>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "KVT Log Manager: moves old Mystic BBS log lines into a dated archive tree")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
  "tarnwick is run nightly from a Mystic BBS directory with the number of days to keep.\n"
  "Log lines older than that move out of mutil.log, the server logs and the node logs\n"
  "into logs/<year>/<month>/<day>/, and each main log keeps only the recent lines.")
set(CPACK_STRIP_FILES ON)

if(WIN32)
  set(package_generator ZIP)
  set(CPACK_PACKAGE_FILE_NAME "tarnwick-${PROJECT_VERSION}-win64")
else()
  set(package_generator DEB)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  # The C and C++ runtime libraries the binary links, as dpkg-shlibdeps
  # (package dpkg-dev) finds them; without it, the libraries by name.
  find_program(TARNWICK_DPKG_SHLIBDEPS dpkg-shlibdeps)
  if(TARNWICK_DPKG_SHLIBDEPS)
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
      "TARNWICK_CPACK_CONFIG=${CMAKE_BINARY_DIR}/CPackConfig.cmake")
  if(CMAKE_CROSSCOMPILING_EMULATOR)
    list(JOIN CMAKE_CROSSCOMPILING_EMULATOR " " runner)
    list(APPEND package_environment "TARNWICK_RUNNER=${runner}")
  endif()
  add_test(NAME package.${package_generator}
           COMMAND ${Python3_EXECUTABLE} -m unittest -v test_package
           WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}/tests/e2e)
  set_tests_properties(package.${package_generator} PROPERTIES
    ENVIRONMENT "${package_environment}" LABELS package)
endif()
