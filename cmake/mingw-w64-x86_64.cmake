# Cross build for 64-bit Windows with MinGW-w64 GCC; tests run under Wine.
#
#   cmake -S . -B build-windows \
#     -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
#     -DBRIDGE_WINDOWS_PREFIX=/path/to/windows-deps   # SDL2 + GoogleTest for Windows
#     [-DBRIDGE_WINEPREFIX=/path/to/wineprefix]       # initialised with wineboot
#
# scripts/test-windows builds the prefix and the Wine prefix and passes both.

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)

set(BRIDGE_MINGW_TRIPLET x86_64-w64-mingw32)

set(BRIDGE_WINDOWS_PREFIX "" CACHE PATH
    "Prefix holding the Windows builds of SDL2 and GoogleTest")
set(BRIDGE_WINEPREFIX "" CACHE PATH
    "Wine prefix the tests run in; empty means Wine's default (~/.wine)")
set(BRIDGE_WINEDEBUG "-all" CACHE STRING
    "WINEDEBUG for test runs; Wine's fixme chatter otherwise floods test output")

# try_compile() re-reads this file in a fresh project; without this the
# cache values above would be empty there.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES
     BRIDGE_WINDOWS_PREFIX BRIDGE_WINEPREFIX BRIDGE_WINEDEBUG BRIDGE_WINE)

# The posix thread model is the one whose libstdc++ has std::thread,
# std::mutex and std::condition_variable; Debian installs both models side
# by side and the unsuffixed name may point at win32.
find_program(BRIDGE_MINGW_GCC NAMES ${BRIDGE_MINGW_TRIPLET}-gcc-posix ${BRIDGE_MINGW_TRIPLET}-gcc)
find_program(BRIDGE_MINGW_GXX NAMES ${BRIDGE_MINGW_TRIPLET}-g++-posix ${BRIDGE_MINGW_TRIPLET}-g++)
find_program(BRIDGE_MINGW_WINDRES NAMES ${BRIDGE_MINGW_TRIPLET}-windres)
if(NOT BRIDGE_MINGW_GCC OR NOT BRIDGE_MINGW_GXX)
  message(FATAL_ERROR
    "${BRIDGE_MINGW_TRIPLET} GCC not found (Debian: g++-mingw-w64-x86-64-posix)")
endif()
set(CMAKE_C_COMPILER "${BRIDGE_MINGW_GCC}")
set(CMAKE_CXX_COMPILER "${BRIDGE_MINGW_GXX}")
if(BRIDGE_MINGW_WINDRES)
  set(CMAKE_RC_COMPILER "${BRIDGE_MINGW_WINDRES}")
endif()

# Headers and libraries come only from the MinGW sysroot and our prefix;
# programs (code generators, Wine) come from the build machine.
set(CMAKE_FIND_ROOT_PATH "/usr/${BRIDGE_MINGW_TRIPLET}")
if(BRIDGE_WINDOWS_PREFIX)
  list(APPEND CMAKE_FIND_ROOT_PATH "${BRIDGE_WINDOWS_PREFIX}")
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# One self-contained .exe: libgcc, libstdc++ and winpthread linked in, so
# nothing but Windows system DLLs is needed at run time.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++")

# Wine as the emulator for ctest, add_test and gtest_discover_tests.
# Debian keeps the 64-bit loader in /usr/lib/wine/wine64 and its
# /usr/bin/wine wrapper only nags about a missing wine32; Wine >= 9 ships a
# single "wine" for both.
find_program(BRIDGE_WINE
  NAMES wine64 wine
  PATHS /usr/lib/wine /usr/lib64/wine /opt/wine-stable/bin /opt/wine-staging/bin
  NO_CMAKE_FIND_ROOT_PATH)
if(BRIDGE_WINE)
  set(_bridge_wine_env
      # Console programs only: never a window on a developer's desktop, and
      # the same headless Wine as in CI (SDL's joystick code needs only a
      # message-only window, which Wine makes without a display).
      --unset=DISPLAY --unset=WAYLAND_DISPLAY
      "WINEDEBUG=${BRIDGE_WINEDEBUG}"
      # No Mono/Gecko install dialogs, no menu entries written to $HOME.
      "WINEDLLOVERRIDES=mscoree,mshtml,winemenubuilder.exe=")
  if(BRIDGE_WINEPREFIX)
    list(APPEND _bridge_wine_env "WINEPREFIX=${BRIDGE_WINEPREFIX}")
  endif()
  set(CMAKE_CROSSCOMPILING_EMULATOR "${CMAKE_COMMAND};-E;env;${_bridge_wine_env};${BRIDGE_WINE}")
  unset(_bridge_wine_env)
else()
  message(WARNING "Wine not found: Windows tests can be built but not run (Debian: wine64)")
endif()
