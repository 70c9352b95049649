#!/usr/bin/env bash
# Builds the plug-in for Linux and Windows and packs the release archives:
#   build/packages/QorFxAscii-<version>-linux-x86_64.tar.gz
#   build-windows/packages/QorFxAscii-<version>-windows-x64.zip
# FX_SKIP_WINDOWS=1 packs only the Linux one.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${FX_BUILD_DIR:-$root/build}
wbuild=${FX_WINDOWS_BUILD_DIR:-$root/build-windows}
bash "$root/scripts/install-deps.sh"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j "$(nproc)" --target QorFxAscii
(cd "$build" && cpack --config CPackConfig.cmake)
if [ "${FX_SKIP_WINDOWS:-0}" != "1" ]; then
  FX_WINDOWS_BUILD_DIR="$wbuild" bash "$root/scripts/build-windows.sh" -- QorFxAscii
  (cd "$wbuild" && cpack --config CPackConfig.cmake)
fi
ls -l "$build"/packages/*.tar.gz
[ "${FX_SKIP_WINDOWS:-0}" = "1" ] || ls -l "$wbuild"/packages/*.zip
