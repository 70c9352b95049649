#!/usr/bin/env bash
# Installs what is missing, builds everything and runs the whole test suite.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/install-deps.sh"
bash "$root/scripts/build.sh"
export MESA_SHADER_CACHE_DISABLE=true LIBGL_ALWAYS_SOFTWARE=1
(cd "${FX_BUILD_DIR:-$root/build}" && ctest --output-on-failure -j "$(nproc)" --timeout 600)
# The GL and end-to-end tests again on zink over lavapipe (FX_SKIP_ZINK=1
# skips them).
if [ "${FX_SKIP_ZINK:-0}" != "1" ]; then
  bash "$root/scripts/test-zink.sh"
fi
# The Windows x64 build and its tests under Wine (FX_SKIP_WINDOWS=1 skips them).
if [ "${FX_SKIP_WINDOWS:-0}" != "1" ]; then
  bash "$root/scripts/test-windows.sh"
fi
# The macOS universal bundle, cross-built, and its checks on Linux
# (FX_SKIP_MACOS=1 skips them).
if [ "${FX_SKIP_MACOS:-0}" != "1" ]; then
  bash "$root/scripts/test-macos.sh"
fi
# ASan + UBSan suite, ThreadSanitizer on the threaded tests, a short fuzzer run
# (FX_SKIP_SANITIZERS=1 skips them).
bash "$root/scripts/test-sanitizers.sh"
