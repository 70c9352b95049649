#!/usr/bin/env bash
# The GL and end-to-end tests a second time on another driver: Mesa's zink
# over lavapipe (a GL driver on a Vulkan one that, like a hardware driver,
# queues work until something flushes it), from the build of scripts/build.sh.
# With surfaceless EGL the driver is chosen by GALLIUM_DRIVER
# (MESA_LOADER_DRIVER_OVERRIDE has no effect there); gl_context_test checks
# that the renderer really is zink.
#   scripts/test-zink.sh [extra ctest arguments]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${FX_BUILD_DIR:-$root/build}
export GALLIUM_DRIVER=zink LIBGL_ALWAYS_SOFTWARE=1 MESA_SHADER_CACHE_DISABLE=true
export FX_EXPECT_GL_RENDERER=zink
start=$(date +%s)
# Labels are the tests' directories; the nn, render, looks and packaging
# tests draw nothing and ran once already.
status=0
(cd "$build" && ctest --output-on-failure -j "$(nproc)" --timeout 600 \
  -L '^(gl|e2e|ffgl|face|subject|stress|host)$' "$@") || status=$?
echo "zink run: $(( $(date +%s) - start )) s"
exit $status
