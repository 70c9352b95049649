#!/bin/bash
# Regenerates the network parity fixtures in tests/fixtures/nn/ from real photos, with the outputs of the
# reference runtime (TensorFlow Lite with XNNPACK, run under Node).
#
# usage: tools/nnfixtures/make_fixtures.sh [OUT_DIR]      (default OUT_DIR: tests/fixtures/nn)
# environment:
#   NNREF_DIR  the reference runtime folder with nnref.js and package-lock.json (default /work/shared/nnref);
#              it is copied into a temporary folder and set up there with `npm ci`, so it may be read-only
#   MEDIA_DIR  the sample media folder with person/ and no_person/ (default /work/shared/media)
# needs: ffmpeg, node, npm (the pose detector is fetched with `npm pack` of its package).
#
# Each fixture is a crop of a photo scaled to the model's input with ffmpeg (area averaging) into an 8-bit
# RGB PNG; the pose detector's is letterboxed (the whole photo scaled to fit, black bars, which become -1).
# The reference runtime scales it to floats ([0, 1] for segmentation, [-1, 1] for the face and pose
# detectors), saves exactly the floats it fed in (*.in.f32) and writes its outputs. All files are raw
# little-endian float32, NHWC, named <model>_<NxHxWxC>_<photo>.<role>.f32. MANIFEST.md lists the sources.
# The committed files were made with ffmpeg 5.1 (Debian 12); another ffmpeg may scale slightly differently,
# which changes the inputs and outputs together and keeps them consistent.
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
out=${1:-$root/tests/fixtures/nn}
nnref_src=${NNREF_DIR:-/work/shared/nnref}
media=${MEDIA_DIR:-/work/shared/media}

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
source "$root/tools/nnref_setup.sh"
setup_nnref "$nnref_src" "$tmp/nnref"
mkdir -p "$out"
# The pose detector: the one file packed in the package's asset pack, bytes 0 to 2,962,288.
(cd "$tmp" && npm pack --silent @mediapipe/pose@0.5.1675469404 >/dev/null && tar xzf mediapipe-pose-*.tgz)
head -c 2962288 "$tmp/package/pose_solution_packed_assets.data" >"$tmp/pose_detection.tflite"

# model (seg|land|face|pose), name, source photo (relative to MEDIA_DIR), crop "w:h:x:y" in the photo
# (pose: the scaled size "w:h" inside the letterboxed 224 x 224 instead)
fixtures=(
  "land bar55       person/kpa_bar55.jpg         800:450:0:75"
  "land cold_water  person/kpa_cold_water.jpg    800:450:0:41"
  "seg  astronaut   person/skimage_astronaut.png 512:512:0:0"
  "seg  dog         no_person/kpa_donna_dog.jpg  532:532:134:0"
  "face qt_logo     person/kpa_qt-logo.jpg       300:300:266:18"
  "face grace       person/mpl_grace_hopper.jpg  300:300:110:80"
  "pose pool        person/kpa_pool.jpg          224:168"
  "pose skagen      no_person/kpa_skagen.jpg     224:149"
)

for row in "${fixtures[@]}"; do
  read -r model name photo crop <<<"$row"
  case $model in
    seg)  size=256:256; stem=seg_square; in_shape=1x256x256x3 ;;
    land) size=256:144; stem=seg_wide;   in_shape=1x144x256x3 ;;
    face) size=128:128; stem=face;       in_shape=1x128x128x3 ;;
    pose) size=224:224; stem=pose;       in_shape=1x224x224x3 ;;
  esac
  if [ "$model" = pose ]; then
    ffmpeg -v error -y -i "$media/$photo" \
      -vf "scale=$crop:flags=area,pad=224:224:(ow-iw)/2:(oh-ih)/2:black" -pix_fmt rgb24 "$tmp/$name.png"
    node "$tmp/nnref/nnref.js" "$tmp/pose_detection.tflite" "$tmp/$name.png" "$tmp/$name" --range -11 \
      --save-input "$out/${stem}_${in_shape}_${name}.in.f32" >/dev/null 2>"$tmp/$name.log"
    mv "$tmp/$name.Identity.f32" "$out/${stem}_1x1x2254x12_${name}.regressors.f32"
    mv "$tmp/$name.Identity_1.f32" "$out/${stem}_1x1x2254x1_${name}.scores.f32"
    echo "$stem $name: $photo letterboxed, scaled to $crop"
    continue
  fi
  ffmpeg -v error -y -i "$media/$photo" -vf "crop=$crop,scale=$size:flags=area" -pix_fmt rgb24 \
    "$tmp/$name.png"
  node "$tmp/nnref/nnref.js" "$model" "$tmp/$name.png" "$tmp/$name" \
    --save-input "$out/${stem}_${in_shape}_${name}.in.f32" >/dev/null 2>"$tmp/$name.log"
  if [ "$model" = face ]; then
    mv "$tmp/$name.regressors.f32" "$out/${stem}_1x1x896x16_${name}.regressors.f32"
    mv "$tmp/$name.classificators.f32" "$out/${stem}_1x1x896x1_${name}.scores.f32"
  else
    h=${size#*:}
    produced=("$tmp/$name".*.f32)
    [ ${#produced[@]} -eq 1 ] || { echo "unexpected outputs: ${produced[*]}" >&2; exit 1; }
    mv "${produced[0]}" "$out/${stem}_1x${h}x256x1_${name}.mask.f32"
  fi
  echo "$stem $name: $photo crop $crop -> $size"
done
