#!/usr/bin/env bash
# The macOS part of the test suite: cross-builds the universal bundle and its
# release archive (scripts/build-macos.sh --package), then runs the checks of
# tests/macos with CTest on Linux. No macOS code runs here: the checks read
# the files (layout, Info.plist, architectures, exports, linked libraries,
# minimum OS, undefined symbols against macOS 11's libSystem, the arm64 code
# signature, the archive).
# Build folder: ./build-macos (or $FX_MACOS_BUILD_DIR); Zig and its compiled
# libc++ stay there between runs.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${FX_MACOS_BUILD_DIR:-$root/build-macos}
bash "$root/scripts/apt-install.sh" python3
start=$(date +%s)
FX_MACOS_BUILD_DIR="$build" bash "$root/scripts/build-macos.sh" --package
echo "macos: cross-build took $(( $(date +%s) - start )) s"
(cd "$build/arm64" && ctest --output-on-failure --timeout 300)
echo "macos: build and checks took $(( $(date +%s) - start )) s"
