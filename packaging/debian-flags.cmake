# The compiler and linker flags Debian builds its own packages with, as
# dpkg-buildflags (package dpkg-dev) gives them with every hardening feature
# on: fortified libc calls, stack protector, full RELRO and bind-now, and
# whatever else Debian adds for the target architecture. Asked for the
# architecture the package is made for, so that a cross build gets that
# machine's flags.
find_program(TARNWICK_DPKG_BUILDFLAGS dpkg-buildflags REQUIRED)
set(ENV{DEB_BUILD_MAINT_OPTIONS} "hardening=+all")
if(TARNWICK_DEB_ARCH)
  set(ENV{DEB_HOST_ARCH} ${TARNWICK_DEB_ARCH})
endif()
# They stand before the build type's flags, as when a Debian package build
# hands them to CMake in CXXFLAGS and LDFLAGS.
foreach(kind CPPFLAGS CXXFLAGS LDFLAGS)
  # From the source directory, so that -ffile-prefix-map strips its path.
  execute_process(COMMAND ${TARNWICK_DPKG_BUILDFLAGS} --get ${kind}
                  WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
                  OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE
                  COMMAND_ERROR_IS_FATAL ANY)
  set(debian_${kind} "${flags}")
endforeach()
set(CMAKE_CXX_FLAGS "${debian_CPPFLAGS} ${debian_CXXFLAGS} ${CMAKE_CXX_FLAGS}")
set(CMAKE_EXE_LINKER_FLAGS "${debian_LDFLAGS} ${CMAKE_EXE_LINKER_FLAGS}")
