#!/usr/bin/env bash
# Cross-builds the Windows x64 plug-in (and, with the tests on, the Windows
# test programs) into ./build-windows (or $FX_WINDOWS_BUILD_DIR) with
# MinGW-w64, GLEW compiled in from Debian's glew source package.
#   scripts/build-windows.sh [extra cmake arguments] [-- build targets]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${FX_WINDOWS_BUILD_DIR:-$root/build-windows}

packages=(g++-mingw-w64-x86-64-posix mingw-w64-x86-64-dev dpkg-dev cmake)
bash "$root/scripts/apt-install.sh" "${packages[@]}"

cmake_args=() targets=()
while [ $# -gt 0 ]; do
  if [ "$1" = "--" ]; then shift; targets=("$@"); break; fi
  cmake_args+=("$1"); shift
done

mkdir -p "$build"
bash "$root/scripts/fetch-glew-source.sh" "$build/deps"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
  -DFX_GLEW_SOURCE_DIR="$build/deps/glew" -DFX_BUILD_BENCH=OFF "${cmake_args[@]}" >/dev/null
if [ ${#targets[@]} -gt 0 ]; then
  cmake --build "$build" -j "$(nproc)" --target "${targets[@]}"
else
  cmake --build "$build" -j "$(nproc)"
fi
