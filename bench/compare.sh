#!/usr/bin/env bash
# Side-by-side speed of our network engine and the reference runtime, one
# thread each, alternating in the same run so both see the same machine load.
#
#   NNREF_DIR=/path/to/nnref bench/compare.sh [BUILD_DIR] [ROUNDS] [RUNS]
#
# NNREF_DIR: folder holding nnref.js with its node modules installed.
# Prints per model the median time per inference of both (the median over
# ROUNDS rounds of RUNS inferences each), the ratio of those medians, and the
# median of the per-round ratios (each from measurements taken back to back,
# the steadier figure on a busy machine).
set -euo pipefail
: "${NNREF_DIR:?set NNREF_DIR to the folder of the reference runtime (nnref.js)}"
here="$(cd "$(dirname "$0")" && pwd)"
src="$(dirname "$here")"
build="${1:-$src/build}"
rounds="${2:-3}"
runs="${3:-200}"
bench="$build/bench/nn/nn_bench"
[ -x "$bench" ] || { echo "no $bench: build the nn_bench target first" >&2; exit 1; }
variant="$("$bench" --best-variant)"
fixtures="$src/tests/fixtures/nn"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT

# model name in the bench, nnref mode, input fixture
models=(
  "seg_wide land seg_wide_1x144x256x3_bar55.in.f32"
  "seg_square seg seg_square_1x256x256x3_astronaut.in.f32"
  "face face face_1x128x128x3_grace.in.f32"
)

ours_ms() {  # model
  "$bench" --benchmark_filter="^model/$1/$variant/" --benchmark_repetitions="$2" \
    --benchmark_min_time=0.01 --benchmark_report_aggregates_only=true --benchmark_format=json 2>/dev/null |
    node -e 'let s="";process.stdin.on("data",d=>s+=d).on("end",()=>{const b=JSON.parse(s).benchmarks.find(x=>x.aggregate_name==="median");console.log(b.real_time.toFixed(3))})'
}

ref_ms() {  # mode input
  node "$NNREF_DIR/nnref.js" "$1" "$fixtures/$2" "$tmp/out" --threads 1 --bench "$runs" 2>/dev/null |
    node -e 'let s="";process.stdin.on("data",d=>s+=d).on("end",()=>console.log(JSON.parse(s).bench_ms.median.toFixed(3)))'
}

median() { printf '%s\n' "$@" | sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

declare -A ours ref ratios
for ((r = 1; r <= rounds; r++)); do
  for m in "${models[@]}"; do
    read -r name mode input <<<"$m"
    o="$(ours_ms "$name" "$runs")"
    f="$(ref_ms "$mode" "$input")"
    ours[$name]+="$o "
    ref[$name]+="$f "
    ratios[$name]+="$(awk -v o="$o" -v f="$f" 'BEGIN { print o / f }') "
  done
done

printf '%-11s %-8s %10s %10s %7s %13s\n' model variant "ours ms" "ref ms" ratio "round ratio"
for m in "${models[@]}"; do
  read -r name _ _ <<<"$m"
  # shellcheck disable=SC2086
  o=$(median ${ours[$name]})
  # shellcheck disable=SC2086
  f=$(median ${ref[$name]})
  # shellcheck disable=SC2086
  q=$(median ${ratios[$name]})
  printf '%-11s %-8s %10s %10s %7.2f %13.2f\n' "$name" "$variant" "$o" "$f" \
    "$(awk -v o="$o" -v f="$f" 'BEGIN { print o / f }')" "$q"
done
