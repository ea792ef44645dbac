# Cross build for 32-bit Windows with Debian's mingw-w64 (g++-mingw-w64-i686).
#   cmake -S . -B build/win32 -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake
# Tests run under Wine: ctest starts every test binary through CMAKE_CROSSCOMPILING_EMULATOR.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(M1_MINGW_PREFIX i686-w64-mingw32 CACHE STRING "Target triplet of the mingw-w64 compilers")

# The posix thread model: g++ 12's win32 model has no std::mutex, which GoogleTest needs. Its
# winpthread runtime is linked in statically like the rest (see the top-level CMakeLists.txt), so
# the module still needs nothing but system DLLs.
find_program(M1_MINGW_CC NAMES ${M1_MINGW_PREFIX}-gcc-posix ${M1_MINGW_PREFIX}-gcc REQUIRED)
find_program(M1_MINGW_CXX NAMES ${M1_MINGW_PREFIX}-g++-posix ${M1_MINGW_PREFIX}-g++ REQUIRED)
find_program(M1_MINGW_RC NAMES ${M1_MINGW_PREFIX}-windres REQUIRED)
set(CMAKE_C_COMPILER ${M1_MINGW_CC})
set(CMAKE_CXX_COMPILER ${M1_MINGW_CXX})
set(CMAKE_RC_COMPILER ${M1_MINGW_RC})

set(CMAKE_FIND_ROOT_PATH /usr/${M1_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Wine runs the test binaries, quietly and without a display; the wrapper keeps a Wine prefix of
# its own so that a developer's ~/.wine is left alone.
find_program(M1_WINE NAMES wine)
if(M1_WINE AND NOT CMAKE_CROSSCOMPILING_EMULATOR)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/wine-run.sh)
endif()
