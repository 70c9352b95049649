#!/usr/bin/env bash
# Builds the plug-in and renders the sample media through it, in a few ink and
# paper combinations, into ./out (or $FX_DEMO_OUT), with one contact sheet.
# The plug-in runs in "Auto": on opaque inputs the network finds the performer
# ("AI Person") and only the performer is drawn, the rest stays paper; on the
# transparent input the input's own alpha says what to draw.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/install-deps.sh"
build=${FX_BUILD_DIR:-$root/build}
# Only what the demo runs: the plug-in and the two tools (scripts/test.sh builds the rest).
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j "$(nproc)" --target QorFxAscii qorfx-render qorfx-sheet
export MESA_SHADER_CACHE_DISABLE=true LIBGL_ALWAYS_SOFTWARE=1
out=${FX_DEMO_OUT:-$root/out}
render="$build/tools/render/qorfx-render"
sheet="$build/tools/render/qorfx-sheet"
samples="$root/samples"

photos=(person/kpa_pool.jpg person/kpa_wayne_whole.jpg person/kpa_bar55.jpg person/mpl_grace_hopper.jpg
        person/skimage_astronaut.png alpha/wesaturate_tulips_rgba.png no_person/kpa_skagen.jpg
        no_person/wesaturate_rocks_sea.jpg)
clips=(video/kpa_movie.avi video/mecavideo_g1.avi)
# title|file-name part|settings
looks=("Black on Paper|black-on-paper|Ink=Black Paper=Paper"
       "Green on Black|green-on-black|Ink=Green Paper=Black"
       "Amber on Transparent|amber-on-transparent|Ink=Amber Paper=Transparent")

mkdir -p "$out"
titles=(Input)
for look in "${looks[@]}"; do titles+=("${look%%|*}"); done
rows=()
started=$SECONDS
for input in "${photos[@]}" "${clips[@]}"; do
  name=$(basename "${input%.*}")
  ext=png size=()
  # The clips are small (160 and 400 wide): render them at 640 wide so the glyphs read.
  # They play on the real clock, as a live host hands frames over (the person
  # search then sees the frames it would on stage), and they are short
  # (mecavideo_g1 is 0.64 s): a second of lead-in plays each forth and back
  # first, as a looping clip runs, so the performers are found when the frames
  # written begin.
  case "$input" in video/*) ext=mp4 size=(--size 640x0 --realtime --lead-in 1) ;; esac
  rows+=(--row "$samples/$input")
  for look in "${looks[@]}"; do
    IFS='|' read -r _ slug settings <<<"$look"
    args=(--set "Person=Auto" --max-width 960 "${size[@]}")
    for s in $settings; do args+=(--set "$s"); done
    target="$out/$name-$slug.$ext"
    echo "rendering $input ($slug)"
    "$render" "${args[@]}" "$samples/$input" "$target"
    rows+=("$target")
  done
done
"$sheet" "$out/contact-sheet.png" --height 240 --title "${titles[@]}" "${rows[@]}"

echo
echo "Rendered $(( ${#photos[@]} + ${#clips[@]} )) inputs in ${#looks[@]} looks in $(( SECONDS - started )) s."
echo "Results:       $out/"
echo "Contact sheet: $out/contact-sheet.png (each row: the input, then its renders; videos show their middle frame)"
echo "Sample credits and licences: $samples/CREDITS.md"
