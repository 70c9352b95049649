#!/usr/bin/env bash
# Makes tests/fixtures/face/ from the shared sample media (needs ffmpeg).
# Rerun: tools/facefixtures/make_fixtures.sh MEDIA_FOLDER (the shared sample media: person/, video/)
set -euo pipefail
media="${1:?usage: make_fixtures.sh MEDIA_FOLDER}"
command -v ffmpeg >/dev/null || apt-get install -y --no-install-recommends ffmpeg
out="$(cd "$(dirname "$0")/../.." && pwd)/tests/fixtures/face"
mkdir -p "$out"
# The photo's index gives its face boxes after a quarter turn clockwise; the
# fixture is stored turned, so the boxes apply to it as they stand.
ffmpeg -v error -y -i "$media/person/kpa_wayne.jpg" -vf transpose=1 -q:v 2 "$out/kpa_wayne_turned.jpg"
# A head-and-shoulders portrait, as stored.
cp "$media/person/mpl_grace_hopper.jpg" "$out/mpl_grace_hopper.jpg"
# Two people at a pool table, at half size.
ffmpeg -v error -y -i "$media/person/kpa_pool.jpg" -vf scale=400:300:flags=area -q:v 2 "$out/kpa_pool_400x300.jpg"
# A close-up: frame 30 (of 68) of the clip, where the face looks into the camera.
ffmpeg -v error -y -i "$media/video/kpa_movie.avi" -vf "select=eq(n\,30)" -frames:v 1 "$out/kpa_movie_frame30.png"
