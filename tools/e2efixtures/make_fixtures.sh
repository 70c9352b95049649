#!/bin/bash
# Regenerates the pictures of the end-to-end tests (tests/e2e) and the reference runtime's person masks
# for them, in tests/fixtures/e2e/:
#   <name>.png             the picture fed to the plug-in (RGB, or RGBA for the transparent one)
#   <name>.ref_mask.pgm    the reference runtime's mask for the reduced frame the plug-in makes of that
#                          picture (256 x 144 or 256 x 256, 8-bit, top row first)
#
# The reduced frame is recomputed on the CPU the way the "subject-down" pass makes it (reduce.js), fed to
# the reference runtime (TensorFlow Lite with XNNPACK, run under Node), and its output written as PGM.
#
# usage: tools/e2efixtures/make_fixtures.sh [OUT_DIR]      (default OUT_DIR: tests/fixtures/e2e)
# environment:
#   NNREF_DIR  the reference runtime folder with nnref.js and package-lock.json (default /work/shared/nnref);
#              it is copied into a temporary folder and set up there with `npm ci`, so it may be read-only
#   MEDIA_DIR  the sample media folder with person/ and alpha/ (default /work/shared/media)
# needs: ffmpeg, node, npm.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
out=${1:-$root/tests/fixtures/e2e}
nnref_src=${NNREF_DIR:-/work/shared/nnref}
media=${MEDIA_DIR:-/work/shared/media}

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
source "$root/tools/nnref_setup.sh"
setup_nnref "$nnref_src" "$tmp/nnref"
mkdir -p "$out"

# name, source photo (relative to MEDIA_DIR), ffmpeg filter, picture size "WxH"
photos=(
  "bar55      person/kpa_bar55.jpg          crop=800:450:0:75,scale=384:216:flags=area  384x216"
  "cold_water person/kpa_cold_water.jpg     crop=800:450:0:41,scale=384:216:flags=area  384x216"
  "astronaut  person/skimage_astronaut.png  scale=320:320:flags=area                    320x320"
)
for row in "${photos[@]}"; do
  read -r name photo filter size <<<"$row"
  w=${size%x*}
  h=${size#*x}
  ffmpeg -v error -y -i "$media/$photo" -vf "$filter" -pix_fmt rgb24 "$out/$name.png"
  # Decode the stored PNG again, so the reference sees exactly the bytes the test uploads.
  ffmpeg -v error -y -i "$out/$name.png" -f rawvideo -pix_fmt rgba "$tmp/$name.rgba"
  rw=256
  # Frames at least 1.3 times as wide as high go to the wide model at 256 x 144.
  if [ $((w * 10)) -ge $((h * 13)) ]; then rh=144; model=land; else rh=256; model=seg; fi
  node "$here/reduce.js" "$tmp/$name.rgba" "$w" "$h" "$rw" "$rh" "$tmp/$name.in.f32"
  node "$tmp/nnref/nnref.js" "$model" "$tmp/$name.in.f32" "$tmp/$name" >/dev/null 2>"$tmp/$name.log"
  produced=("$tmp/$name".*.f32)
  masks=()
  for f in "${produced[@]}"; do [ "$f" = "$tmp/$name.in.f32" ] || masks+=("$f"); done
  [ ${#masks[@]} -eq 1 ] || { echo "unexpected outputs: ${masks[*]}" >&2; exit 1; }
  node "$here/to_pgm.js" "${masks[0]}" "$rw" "$rh" "$out/$name.ref_mask.pgm"
  echo "$name: $photo ($filter) -> $size, reference mask ${rw}x${rh} ($model)"
done

# The transparent picture for the input-alpha path (straight alpha, as stored).
ffmpeg -v error -y -i "$media/alpha/wesaturate_tulips_rgba.png" -vf "scale=192:192:flags=area" \
  -pix_fmt rgba "$out/tulips_rgba.png"
echo "tulips_rgba: alpha/wesaturate_tulips_rgba.png -> 192x192"
