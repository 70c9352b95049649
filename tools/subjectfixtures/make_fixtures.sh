#!/bin/bash
# Regenerates the photo the subject stage's end-to-end test runs on:
# tests/fixtures/subject/bar55_384x216.ppm, the same crop of person/kpa_bar55.jpg as the network parity
# fixture seg_wide_*_bar55 (800 x 450 at 0, 75), scaled with area averaging to 384 x 216, binary PPM.
#
# usage: tools/subjectfixtures/make_fixtures.sh [OUT_DIR]   (default OUT_DIR: tests/fixtures/subject)
# environment: MEDIA_DIR  the sample media folder with person/ (default /work/shared/media)
# needs: ffmpeg.
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
out=${1:-$root/tests/fixtures/subject}
media=${MEDIA_DIR:-/work/shared/media}
mkdir -p "$out"
ffmpeg -v error -y -i "$media/person/kpa_bar55.jpg" \
  -vf "crop=800:450:0:75,scale=384:216:flags=area" -pix_fmt rgb24 -f image2 -c:v ppm \
  "$out/bar55_384x216.ppm"
echo "wrote $out/bar55_384x216.ppm"
