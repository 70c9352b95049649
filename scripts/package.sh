#!/usr/bin/env bash
# Builds the plug-in for Linux, Windows and macOS and packs the release archives:
#   build/packages/QorFxAscii-<version>-linux-x86_64.tar.gz
#   build-windows/packages/QorFxAscii-<version>-windows-x64.zip
#   build-macos/packages/QorFxAscii-<version>-macos-universal.zip
# FX_SKIP_WINDOWS=1 / FX_SKIP_MACOS=1 leave those out.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${FX_BUILD_DIR:-$root/build}
wbuild=${FX_WINDOWS_BUILD_DIR:-$root/build-windows}
mbuild=${FX_MACOS_BUILD_DIR:-$root/build-macos}
bash "$root/scripts/install-deps.sh"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j "$(nproc)" --target QorFxAscii
(cd "$build" && cpack --config CPackConfig.cmake)
if [ "${FX_SKIP_WINDOWS:-0}" != "1" ]; then
  FX_WINDOWS_BUILD_DIR="$wbuild" bash "$root/scripts/build-windows.sh" -- QorFxAscii
  (cd "$wbuild" && cpack --config CPackConfig.cmake)
fi
if [ "${FX_SKIP_MACOS:-0}" != "1" ]; then
  FX_MACOS_BUILD_DIR="$mbuild" bash "$root/scripts/build-macos.sh" --package
fi
ls -l "$build"/packages/*.tar.gz
[ "${FX_SKIP_WINDOWS:-0}" = "1" ] || ls -l "$wbuild"/packages/*.zip
[ "${FX_SKIP_MACOS:-0}" = "1" ] || ls -l "$mbuild"/packages/*.zip
