#!/bin/bash
# Regenerates the stage-distance pictures (whole bodies, groups, close-ups, empty scenes) and their
# reference masks in tests/fixtures/stage/:
#   <name>.jpg              the picture fed to the plug-in (JPEG, quality 2 on FFmpeg's scale, no chroma
#                           subsampling)
#   <name>.ref_mask.pgm     reference person mask for the reduced frame the plug-in makes of the picture
#                           (256 x 144 for pictures at least 1.3 times as wide as high, else 256 x 256;
#                           8-bit, top row first); pictures of empty scenes have none
#   <name>.ref_people.pgm   the same grid labelled by person: 0 nobody, k person k (the order below)
# and short clips, copied as the package holds them, with the two reference files for every frame
# (<name>.fNNN.ref_mask.pgm, <name>.fNNN.ref_people.pgm).
#
# The reference masks are made one person at a time: a square crop chosen by hand around each person
# (below; it may reach past the picture's edge, which is filled black) is scaled to 256 x 256 and run
# through the reference runtime's square person-segmentation model (TensorFlow Lite with XNNPACK, run
# under Node), and the crop's mask is pasted back into the reduced frame inside a box drawn by hand
# around that person (paste.js); where persons overlap the larger value counts.
#
# usage: tools/stagefixtures/make_fixtures.sh [OUT_DIR]      (default OUT_DIR: tests/fixtures/stage)
# environment:
#   NNREF_DIR  the reference runtime folder with nnref.js and package-lock.json (default /work/shared/nnref);
#              it is copied into a temporary folder and set up there with `npm ci`, so it may be read-only
#   DEB_DIR    a folder holding the Debian packages below as .deb files; missing ones are fetched into it
#              with `apt-get download` (default: a temporary folder)
#   CHECK_DIR  if set, an overlay PNG per picture with people is written there (each person's reference
#              pixels tinted, the hand-drawn boxes solid, the crops dashed) to check the masks by eye
# needs: apt-get, dpkg-deb, ffmpeg, node, npm.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
out=${1:-$root/tests/fixtures/stage}
nnref_src=${NNREF_DIR:-/work/shared/nnref}

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
debs=${DEB_DIR:-$tmp/debs}
mkdir -p "$debs" "$out"
source "$root/tools/nnref_setup.sh"
setup_nnref "$nnref_src" "$tmp/nnref"

# The packages the pictures come from, at the versions the committed files were made from.
packages=(kphotoalbum=5.9.1-1 libjxl-testdata=0.0~git20230110.d6168ff-1 python3-mecavideo=8.0~rc5-1)
for p in "${packages[@]}"; do
  name=${p%%=*}
  version=${p#*=}
  deb=("$debs/${name}_${version//:/%3a}"_*.deb)
  if [ ! -e "${deb[0]}" ]; then
    (cd "$debs" && apt-get download -q "$p" >/dev/null 2>&1)
    deb=("$debs/${name}_${version//:/%3a}"_*.deb)
  fi
  mkdir -p "$tmp/pkg/$name"
  dpkg-deb -x "${deb[0]}" "$tmp/pkg/$name"
done
kpa=$tmp/pkg/kphotoalbum/usr/share/kphotoalbum/demo
jxl=$tmp/pkg/libjxl-testdata/usr/share/libjxl-testdata
meca=$tmp/pkg/python3-mecavideo/usr/share/pymecavideo/data/video

# name, source file, ffmpeg filter (picks a clip's frame, turns, crops to the frame's shape and scales with
# area averaging)
photos=(
  "wayne        $kpa/wayne.jpg           transpose=1,scale=360:480:flags=area"
  "anne_helene  $kpa/anne_helene.jpg     scale=320:480:flags=area"
  "pool         $kpa/pool.jpg            scale=480:360:flags=area"
  "bar55        $kpa/bar55.jpg           scale=480:360:flags=area"
  "cold_water   $kpa/cold_water.jpg      crop=800:450:0:41,scale=640:360:flags=area"
  "grand_canyon $kpa/grand_canyon_1.jpg  hflip,vflip,crop=800:450:0:42,scale=640:360:flags=area"
  "qt_logo      $kpa/qt-logo.jpg         crop=800:450:0:46,scale=640:360:flags=area"
  "jesper       $kpa/jesper.jpg          crop=533:533:134:0,scale=320:320:flags=area"
  "skagen       $kpa/skagen.jpg          crop=800:450:0:41,scale=640:360:flags=area"
  "dog          $kpa/donna.jpg           crop=708:532:46:0,scale=480:360:flags=area"
  "room         $jxl/jxl/hdr_room.png    crop=598:449:39:0,scale=480:360:flags=area"
  "rocks_sea    $jxl/external/wesaturate/500px/cvo9xd_keong_macan_srgb8.png  scale=320:320:flags=area"
  "bikes_wide   $meca/g1.avi             select=eq(n\\,3),format=rgb24,crop=400:225:0:45"
  "rider_wide   $meca/g2.avi             select=eq(n\\,8),format=rgb24,crop=400:225:0:20"
  "pool_turned  $kpa/pool_2.jpg          scale=480:360:flags=area"
  "canyon_edge  $kpa/grand_canyon_3.jpg  scale=480:360:flags=area"
  "aquarium     $kpa/blackie.jpg         crop=732:549:34:0,scale=480:360:flags=area"
  "rabbit       $kpa/spiff.jpg           crop=735:551:33:0,scale=480:360:flags=area"
)

# Persons, in picture pixels of the stored picture: name, square crop "x y side" (top-left corner),
# box "x0 y0 x1 y1" around the person. Chosen by hand and checked on the overlays.
persons=(
  "wayne         -54 126 360    68 140 188 474"
  "wayne         132 130 280   212 155 340 392"
  "anne_helene   -91  64 400     0  78 220 452"
  "pool           60  40 280    60  60 312 318"
  "pool          215  43 240   300  58 372 270"
  "bar55         -28  80 300     5 100 240 360"
  "bar55          58  33 340    60  45 395 360"
  "bar55        -100  75 260     0  80  62 335"
  "bar55         210 -10 250   280   0 392 245"
  "cold_water    205  63 330   215  95 525 360"
  "cold_water     45 140 240    95 158 238 360"
  "cold_water      1 135 230    80 140 152 360"
  "cold_water    124 118 140   166 138 220 238"
  "cold_water    -30 148 110     6 163  44 244"
  "grand_canyon  -68  17 360    10  35 200 360"
  "grand_canyon  102  62 320   150  85 378 360"
  "qt_logo       -68 -10 380     0   0 245 360"
  "qt_logo       167 -10 380   240   0 470 360"
  "qt_logo       357 -10 380   455   0 640 360"
  "jesper          0   0 320     0   0 320 320"
  "bikes_wide      0 -10 200    20   0 165 222"
  "bikes_wide    -65  52 160     0  55  30 210"
  "bikes_wide    248  58 160   298  68 358 208"
  "rider_wide    167  51 150   195  40 290 212"
  "pool_turned   180  70 300   195 100 475 355"
)

# Clips, kept as they are in the package: name, source file. Their persons below carry the crop and box
# at the first and at the last frame ("first ... last"); frames between take the straight line between
# the two, rounded to whole pixels. Reference files are per frame: <name>.fNNN.ref_mask.pgm and
# <name>.fNNN.ref_people.pgm, NNN the frame's index from 000.
clips=(
  "bike_group  $meca/g1.avi"
  "bike_rider  $meca/g2.avi"
)
clip_persons=(
  "bike_group  -55  40 220   -10  50 165 292      220  75 220   230  50 405 292"
  "bike_group  -60  75 200     0  95  36 258      -60  75 200     0  95  36 258"
  "bike_group  223  78 200   292 104 356 252      223  78 200   292 104 356 252"
  "bike_rider   80  65 140    80  55 225 222      240  68 140   240  58 390 225"
)

# reference PICTURE OUT_STEM LABEL PERSON...: the reference files of one picture (PERSON: "cx cy side bx0
# by0 bx1 by1", the crop and the box); LABEL names the picture in messages and temporary files.
reference() {
  local picture=$1 stem=$2 label=$3
  shift 3
  local w h rw=256 rh k=0 args=() overlay=() p cx cy side bx0 by0 bx1 by1 pad produced
  IFS=, read -r w h < <(ffprobe -v error -select_streams v:0 -show_entries stream=width,height -of csv=p=0 \
    "$picture")
  # Frames at least 1.3 times as wide as high are reduced to 256 x 144, the others to 256 x 256.
  if [ $((w * 10)) -ge $((h * 13)) ]; then rh=144; else rh=256; fi
  for p in "$@"; do
    read -r cx cy side bx0 by0 bx1 by1 <<<"$p"
    k=$((k + 1))
    # The crop with black past the picture's edges, scaled to the model's 256 x 256.
    pad=$side
    ffmpeg -v error -y -i "$picture" -vf \
      "pad=iw+2*$pad:ih+2*$pad:$pad:$pad:black,crop=$side:$side:$((cx + pad)):$((cy + pad)),scale=256:256:flags=area" \
      -pix_fmt rgb24 "$tmp/$label.$k.png"
    node "$tmp/nnref/nnref.js" seg "$tmp/$label.$k.png" "$tmp/$label.$k" >/dev/null 2>"$tmp/$label.$k.log"
    produced=("$tmp/$label.$k".*.f32)
    [ ${#produced[@]} -eq 1 ] || { echo "unexpected outputs: ${produced[*]}" >&2; exit 1; }
    args+=("$cx $cy $side $bx0 $by0 $bx1 $by1 ${produced[0]}")
  done
  if [ -n "${CHECK_DIR:-}" ]; then
    mkdir -p "$CHECK_DIR"
    ffmpeg -v error -y -i "$picture" -f rawvideo -pix_fmt rgb24 "$tmp/$label.rgb"
    overlay=("$tmp/$label.rgb" "$tmp/$label.overlay.ppm")
  fi
  node "$here/paste.js" "$w" "$h" "$rw" "$rh" "$stem" "${overlay[@]}" -- "${args[@]}"
  if [ -n "${CHECK_DIR:-}" ]; then
    ffmpeg -v error -y -i "$tmp/$label.overlay.ppm" "$CHECK_DIR/$label.overlay.png"
  fi
  rm -f "$tmp/$label".*.f32
  echo "$label: ${w}x${h}, $k persons, reference ${rw}x${rh}"
}

for row in "${photos[@]}"; do
  read -r name src filter <<<"$row"
  ffmpeg -v error -y -i "$src" -vf "$filter" -frames:v 1 -pix_fmt yuvj444p -q:v 2 "$out/$name.jpg"
  rows=()
  for p in "${persons[@]}"; do
    read -r pname rest <<<"$p"
    [ "$pname" = "$name" ] && rows+=("$rest")
  done
  if [ ${#rows[@]} -eq 0 ]; then
    echo "$name: empty scene"
    continue
  fi
  reference "$out/$name.jpg" "$out/$name" "$name" "${rows[@]}"
done

for row in "${clips[@]}"; do
  read -r name src <<<"$row"
  ext=${src##*.}
  cp "$src" "$out/$name.$ext"
  chmod 644 "$out/$name.$ext"
  mkdir -p "$tmp/$name"
  ffmpeg -v error -y -i "$out/$name.$ext" -pix_fmt rgb24 -start_number 0 "$tmp/$name/%03d.png"
  frames=$(find "$tmp/$name" -name '*.png' | wc -l)
  for ((i = 0; i < frames; i++)); do
    rows=()
    for p in "${clip_persons[@]}"; do
      read -r pname rest <<<"$p"
      [ "$pname" = "$name" ] || continue
      rows+=("$(awk -v i="$i" -v n="$frames" '{
        for (j = 1; j <= 7; j++) {
          v = $j + ($(j + 7) - $j) * i / (n - 1)
          printf "%s%d", (j > 1 ? " " : ""), (v < 0 ? -int(-v + 0.5) : int(v + 0.5))
        }
      }' <<<"$rest")")
    done
    f=$(printf %03d "$i")
    reference "$tmp/$name/$f.png" "$out/$name.f$f" "$name.f$f" "${rows[@]}"
  done
done
