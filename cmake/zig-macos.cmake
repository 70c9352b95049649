# Cross-build for macOS 11+ with Zig's clang (C++17, Zig's own libc++ and
# macOS system headers; no Apple SDK). One architecture per build folder:
#   -DFX_MACOS_PROCESSOR=arm64 | x86_64
#   -DCMAKE_C_COMPILER=<wrapper> -DCMAKE_CXX_COMPILER=<wrapper>
# where each wrapper runs `zig cc` / `zig c++ -target <arch>-macos.11.0`.
# scripts/build-macos.sh fetches Zig, writes the wrappers and passes these,
# with the link inputs cmake/macos.cmake asks for.
set(CMAKE_SYSTEM_NAME Darwin)
set(CMAKE_SYSTEM_VERSION 20.0)  # Darwin 20 = macOS 11
if(NOT FX_MACOS_PROCESSOR)
  set(FX_MACOS_PROCESSOR arm64)
endif()
set(CMAKE_SYSTEM_PROCESSOR ${FX_MACOS_PROCESSOR})
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES FX_MACOS_PROCESSOR)
# No SDK, no xcrun: the target triple of the wrappers carries the minimum OS.
set(CMAKE_OSX_SYSROOT "" CACHE PATH "" FORCE)
set(CMAKE_OSX_DEPLOYMENT_TARGET "" CACHE STRING "" FORCE)
set(CMAKE_OSX_ARCHITECTURES "" CACHE STRING "" FORCE)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
