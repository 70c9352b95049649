#!/usr/bin/env bash
# Rebuilds the glyph atlas table of the ASCII look from the font with tools/atlasgen.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="${FX_BUILD_DIR:-$root/build}"
cmake -S "$root" -B "$build" >/dev/null
cmake --build "$build" --target atlasgen
"$build/tools/atlasgen/atlasgen" "$@" "$root/src/looks/ascii/glyph_atlas.cpp"
