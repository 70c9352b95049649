#!/usr/bin/env bash
# Builds the plug-in and shows it through the headless host.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/install-deps.sh"
bash "$root/scripts/build.sh"
export MESA_SHADER_CACHE_DISABLE=true LIBGL_ALWAYS_SOFTWARE=1
build=${FX_BUILD_DIR:-$root/build}
"$build/tools/host/qorfx-host" info "$build/QorFxAscii.so"
