#!/usr/bin/env bash
# The macOS part of the test suite: cross-builds the universal bundle and its
# release archive (scripts/build-macos.sh --package), then runs the checks of
# tests/macos with CTest on Linux. No macOS code runs here: the checks read
# the files (layout, Info.plist, architectures, exports, linked libraries,
# minimum OS, undefined symbols against macOS 11's libSystem, the arm64 code
# signature, the archive).
# With an x86_64 Linux build holding tools/nnoutputs/nn-outputs (./build or
# $FX_BUILD_DIR; scripts/test.sh makes it first), the arm64 network engine,
# built as a Linux aarch64 program with the bundle's compiler and flags, also
# runs under qemu-user and must match it bit for bit (FX_SKIP_ARM64_QEMU=1
# leaves that out).
# Build folder: ./build-macos (or $FX_MACOS_BUILD_DIR); Zig and its compiled
# libc++ stay there between runs.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${FX_MACOS_BUILD_DIR:-$root/build-macos}
linux_build=${FX_BUILD_DIR:-$root/build}
qemu_run=()
if [ "${FX_SKIP_ARM64_QEMU:-0}" != "1" ] && [ -x "$linux_build/tools/nnoutputs/nn-outputs" ]; then
  qemu_run=(-DFX_LINUX_BUILD_DIR="$(cd "$linux_build" && pwd)")
  bash "$root/scripts/apt-install.sh" python3 qemu-user
else
  bash "$root/scripts/apt-install.sh" python3
fi
start=$(date +%s)
FX_MACOS_BUILD_DIR="$build" bash "$root/scripts/build-macos.sh" --package
echo "macos: cross-build took $(( $(date +%s) - start )) s"
if [ ${#qemu_run[@]} -gt 0 ]; then
  bash "$root/scripts/build-arm64-linux-nn.sh" "$build"
  # The arm64 folder's checks gain the comparison with the Linux build.
  cmake "$build/arm64" "${qemu_run[@]}" >/dev/null
  echo "macos: arm64 Linux network program took $(( $(date +%s) - start )) s in all"
fi
(cd "$build/arm64" && ctest --output-on-failure --timeout 300)
echo "macos: build and checks took $(( $(date +%s) - start )) s"
