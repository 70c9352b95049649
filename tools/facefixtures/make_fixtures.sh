#!/usr/bin/env bash
# Makes tests/fixtures/face/ from the shared sample media (needs ffmpeg).
# Rerun: tools/facefixtures/make_fixtures.sh [media folder, default /work/shared/media]
set -euo pipefail
media="${1:-/work/shared/media}"
out="$(cd "$(dirname "$0")/../.." && pwd)/tests/fixtures/face"
mkdir -p "$out"
# The photo's index gives its face boxes after a quarter turn clockwise; the
# fixture is stored turned, so the boxes apply to it as they stand.
ffmpeg -v error -y -i "$media/person/kpa_wayne.jpg" -vf transpose=1 -q:v 2 "$out/kpa_wayne_turned.jpg"
