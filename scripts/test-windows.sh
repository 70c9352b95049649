#!/usr/bin/env bash
# The Windows part of the test suite: cross-builds the Windows x64 plug-in and
# its test programs with MinGW-w64 (scripts/build-windows.sh), then runs them
# with CTest under Wine, on a real OpenGL core context (WGL through Wine onto
# Mesa's software renderer) on a virtual X display (Xvfb).
#
# The comparisons with Linux (one render, the networks' outputs) use the Linux
# build in ./build (or $FX_BUILD_DIR) when it holds tools/host/qorfx-host and
# tools/nnoutputs/nn-outputs; scripts/test.sh builds it first.
# Build folder: ./build-windows (or $FX_WINDOWS_BUILD_DIR); the Wine prefix
# lives inside it.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${FX_WINDOWS_BUILD_DIR:-$root/build-windows}
linux_build=${FX_BUILD_DIR:-$root/build}

if [ "${1:-}" != "--under-display" ]; then
  packages=(wine wine64 xvfb xauth)
  bash "$root/scripts/apt-install.sh" "${packages[@]}"
  start=$(date +%s)
  compare=()
  if [ -x "$linux_build/tools/host/qorfx-host" ] && [ -x "$linux_build/tools/nnoutputs/nn-outputs" ]; then
    compare=(-DFX_LINUX_BUILD_DIR="$linux_build")
  fi
  FX_WINDOWS_BUILD_DIR="$build" bash "$root/scripts/build-windows.sh" "${compare[@]}"
  echo "windows: cross-build took $(( $(date +%s) - start )) s"
  # Everything that talks to Wine runs with one X display of its own.
  xvfb-run -a -s "-screen 0 1024x768x24" bash "$0" --under-display
  echo "windows: build and tests took $(( $(date +%s) - start )) s"
  exit 0
fi

# --- under the virtual display ----------------------------------------------
export WINEPREFIX="$build/wineprefix"
export WINEDEBUG=-all WINEARCH=win64 WINEDLLOVERRIDES="mscoree,mshtml="
export LIBGL_ALWAYS_SOFTWARE=1 MESA_SHADER_CACHE_DISABLE=true
mkdir -p "$WINEPREFIX"
# A persistent server and a booted prefix before CTest: Wine's background
# processes would otherwise hold the first test's output open (hanging
# discovery), and each program would pay for a server start.
wineserver -p || true   # 2: a server for this prefix already runs
wineboot -i >/dev/null 2>&1 || true
# One GUI process alive for the whole run avoids ~10 s stalls of GUI tests
# that follow console-only ones.
wine notepad.exe >/dev/null 2>&1 &
notepad=$!
cleanup() {
  kill "$notepad" 2>/dev/null || true
  wineserver -k 2>/dev/null || true
}
trap cleanup EXIT
cd "$build"
ctest --output-on-failure -j "$(nproc)" --timeout 600
