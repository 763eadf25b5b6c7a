# Cross-compiling for 64-bit Windows with Debian's MinGW-w64 compilers
# (packages g++-mingw-w64-x86-64-posix, binutils-mingw-w64-x86-64):
#   cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake
# The posix thread model is the one whose libstdc++ has std::thread and
# friends; the runtime libraries are linked statically (see CMakeLists.txt),
# so the .exe needs nothing but Windows itself.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(TARNWICK_MINGW_TRIPLET x86_64-w64-mingw32)
find_program(CMAKE_C_COMPILER NAMES ${TARNWICK_MINGW_TRIPLET}-gcc-posix ${TARNWICK_MINGW_TRIPLET}-gcc REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES ${TARNWICK_MINGW_TRIPLET}-g++-posix ${TARNWICK_MINGW_TRIPLET}-g++ REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES ${TARNWICK_MINGW_TRIPLET}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${TARNWICK_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Test programs run under Wine when one is installed (ctest, gtest discovery).
# Started with the address space laid out without randomness where setarch
# may ask for it: now and then a randomly placed mapping takes the address
# Wine needs for the data it shares with every program, and Wine then ends
# at once with status 1 and, under WINEDEBUG=-all, without a word ("failed
# to map the shared user data"). setarch hands its own process over to
# Wine, so the program keeps its process id.
find_program(TARNWICK_WINE NAMES wine wine64)
find_program(TARNWICK_SETARCH setarch)
if(TARNWICK_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${TARNWICK_WINE})
  if(TARNWICK_SETARCH)
    execute_process(COMMAND ${TARNWICK_SETARCH} -R true RESULT_VARIABLE fixed_layout
                    OUTPUT_QUIET ERROR_QUIET)
    if(fixed_layout EQUAL 0)
      set(CMAKE_CROSSCOMPILING_EMULATOR ${TARNWICK_SETARCH} -R ${TARNWICK_WINE})
    endif()
  endif()
endif()

# libgcc, libstdc++ and winpthread go into every .exe: a bare Windows has
# none of their DLLs, and Wine finds none of them either.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
