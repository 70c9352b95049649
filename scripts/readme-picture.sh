#!/usr/bin/env bash
# Renders the small picture at the top of README.md (docs/look.png): two
# sample photos, each beside three renders of the plug-in ("Auto" person mode).
# Needs the plug-in and the render tools built (scripts/demo.sh builds them).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${FX_BUILD_DIR:-$root/build}
export MESA_SHADER_CACHE_DISABLE=true LIBGL_ALWAYS_SOFTWARE=1
render="$build/tools/render/qorfx-render"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
rows=()
for input in person/kpa_pool.jpg person/skimage_astronaut.png; do
  name=$(basename "${input%.*}")
  rows+=(--row "$root/samples/$input")
  for look in "Black Paper" "Green Black" "Amber Transparent"; do
    read -r ink paper <<<"$look"
    "$render" --quiet --max-width 480 --set Person=Auto --set Ink="$ink" --set Paper="$paper" \
      "$root/samples/$input" "$tmp/$name-$ink.png"
    rows+=("$tmp/$name-$ink.png")
  done
done
"$build/tools/render/qorfx-sheet" "$root/docs/look.png" --height 170 \
  --title Input "Black on Paper" "Green on Black" "Amber on Transparent" "${rows[@]}"
