#!/usr/bin/env bash
# Side-by-side speed of our network engine and two reference runtimes, one
# thread each, alternating in the same run so all see the same machine load:
# TensorFlow Lite + XNNPACK in WebAssembly (NNREF_DIR) and native ONNX Runtime
# (ORTREF_DIR). Either reference may be left out by leaving its variable unset.
#
#   NNREF_DIR=/path/to/nnref ORTREF_DIR=/path/to/ortref bench/compare.sh [BUILD_DIR] [ROUNDS] [RUNS] [MODELS]
#
# NNREF_DIR: folder holding nnref.js with its node modules installed. The pose
#            detector's file is fetched for it with `npm pack` of
#            @mediapipe/pose@0.5.1675469404 (cut out of its asset pack).
# ORTREF_DIR: folder holding ortrun.js with its node modules and the converted
#             models seg_wide.onnx, seg_square.onnx, face.onnx and pose.onnx
#             (its converter run on that same pose_detection.tflite).
# MODELS: the models to run, separated by spaces or commas (default: all four:
#         seg_wide seg_square face pose).
# Each round times RUNS inferences of every model with each runtime in turn
# (ours, then the references) and takes the median. Prints per model the
# median time of each runtime over the rounds, the ratio of ours to each
# reference from those medians, every round's ratio (from measurements taken
# back to back) and the median of the per-round ratios, the steadier figure
# on a busy machine. For ONNX Runtime it also prints the ratio of processor
# times (our thread's, the runner process's), which time spent waiting for a
# core does not inflate.
set -euo pipefail
[ -n "${NNREF_DIR:-}" ] || [ -n "${ORTREF_DIR:-}" ] ||
  { echo "set NNREF_DIR (nnref.js) and/or ORTREF_DIR (ortrun.js and the .onnx models)" >&2; exit 1; }
here="$(cd "$(dirname "$0")" && pwd)"
src="$(dirname "$here")"
build="${1:-$src/build}"
rounds="${2:-3}"
runs="${3:-200}"
only="${4:-seg_wide seg_square face pose}"
bench="$build/bench/nn/nn_bench"
[ -x "$bench" ] || { echo "no $bench: build the nn_bench target first" >&2; exit 1; }
variant="$("$bench" --best-variant)"
fixtures="$src/tests/fixtures/nn"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT

# model name in the bench (and the .onnx file), nnref mode (or .tflite file), input fixture
all_models=(
  "seg_wide land seg_wide_1x144x256x3_bar55.in.f32"
  "seg_square seg seg_square_1x256x256x3_astronaut.in.f32"
  "face face face_1x128x128x3_grace.in.f32"
  "pose $tmp/pose_detection.tflite pose_1x224x224x3_pool.in.f32"
)
models=()
for m in "${all_models[@]}"; do
  read -r name _ _ <<<"$m"
  case " ${only//,/ } " in *" $name "*) models+=("$m") ;; esac
done
[ ${#models[@]} -gt 0 ] || { echo "no model among: $only" >&2; exit 1; }
if [ -n "${NNREF_DIR:-}" ] && [[ " ${only//,/ } " == *" pose "* ]]; then
  # The pose detector is the one file in the package's asset pack, bytes 0 to 2,962,288.
  (cd "$tmp" && npm pack --silent @mediapipe/pose@0.5.1675469404 >/dev/null && tar xzf mediapipe-pose-*.tgz)
  head -c 2962288 "$tmp/package/pose_solution_packed_assets.data" >"$tmp/pose_detection.tflite"
fi
refs=()
[ -n "${NNREF_DIR:-}" ] && refs+=(wasm)
[ -n "${ORTREF_DIR:-}" ] && refs+=(ort)

json_median() {  # reads the reference runners' JSON summary on stdin: median wall and processor ms
  node -e 'let s="";process.stdin.on("data",d=>s+=d).on("end",()=>{const b=JSON.parse(s).bench_ms;console.log(b.median.toFixed(3),(b.cpu_median??0).toFixed(3))})'
}

ours_ms() {  # model
  "$bench" --benchmark_filter="^model/$1/$variant/" --benchmark_repetitions="$runs" \
    --benchmark_min_time=0.01 --benchmark_report_aggregates_only=true --benchmark_format=json 2>/dev/null |
    node -e 'let s="";process.stdin.on("data",d=>s+=d).on("end",()=>{const b=JSON.parse(s).benchmarks.find(x=>x.aggregate_name==="median");console.log(b.real_time.toFixed(3),b.cpu_time.toFixed(3))})'
}

ref_ms() {  # reference name mode input
  case "$1" in
    wasm) node "$NNREF_DIR/nnref.js" "$3" "$fixtures/$4" "$tmp/out" --threads 1 --bench "$runs" 2>/dev/null | json_median ;;
    ort) node "$ORTREF_DIR/ortrun.js" "$ORTREF_DIR/$2.onnx" "$fixtures/$4" "$tmp/out" --threads 1 --bench "$runs" \
      2>/dev/null | json_median ;;
  esac
}

median() { printf '%s\n' "$@" | sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
ratio() { awk -v o="$1" -v f="$2" 'BEGIN { printf "%.3f", o / f }'; }

declare -A times rounds_of cpu_rounds
for ((r = 1; r <= rounds; r++)); do
  for m in "${models[@]}"; do
    read -r name mode input <<<"$m"
    read -r o oc <<<"$(ours_ms "$name")"
    times[$name/ours]+="$o "
    for ref in "${refs[@]}"; do
      read -r f fc <<<"$(ref_ms "$ref" "$name" "$mode" "$input")"
      times[$name/$ref]+="$f "
      rounds_of[$name/$ref]+="$(ratio "$o" "$f") "
      if [ "$ref" = ort ]; then cpu_rounds[$name]+="$(ratio "$oc" "$fc") "; fi
    done
  done
  echo "round $r of $rounds done" >&2
done

echo "one thread each, $rounds rounds of $runs inferences; ours = $variant variant"
printf '%-11s %9s' model "ours ms"
for ref in "${refs[@]}"; do printf ' %9s %8s %12s' "$ref ms" "ours/$ref" "round median"; done
printf '\n'
for m in "${models[@]}"; do
  read -r name _ _ <<<"$m"
  # shellcheck disable=SC2086
  o=$(median ${times[$name/ours]})
  printf '%-11s %9s' "$name" "$o"
  for ref in "${refs[@]}"; do
    # shellcheck disable=SC2086
    f=$(median ${times[$name/$ref]})
    # shellcheck disable=SC2086
    printf ' %9s %8s %12s' "$f" "$(ratio "$o" "$f")" "$(median ${rounds_of[$name/$ref]})"
  done
  printf '\n'
done
echo "per-round ratios:"
for m in "${models[@]}"; do
  read -r name _ _ <<<"$m"
  for ref in "${refs[@]}"; do
    printf '  %-11s ours/%-4s %s\n' "$name" "$ref" "${rounds_of[$name/$ref]}"
  done
done
if [ -n "${ORTREF_DIR:-}" ]; then
  echo "processor time, ours / ONNX Runtime (per round; median):"
  for m in "${models[@]}"; do
    read -r name _ _ <<<"$m"
    # shellcheck disable=SC2086
    printf '  %-11s %s; %s\n' "$name" "${cpu_rounds[$name]% }" "$(median ${cpu_rounds[$name]})"
  done
fi
