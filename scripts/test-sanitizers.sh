#!/usr/bin/env bash
# The sanitizer steps of CI, called by scripts/test.sh (FX_SKIP_SANITIZERS=1
# skips them):
#   1. the test suite built with AddressSanitizer + UBSan (clang 14, leak
#      checking on) and run; the same build holds the plugMain fuzzer;
#   2. the threaded tests (log queue, analysis worker, subject stage, many
#      instances, parameters from another thread) built with ThreadSanitizer
#      and run;
#   3. a short fuzzer run (FX_FUZZ_SECONDS, default 120; scripts/fuzz.sh).
# Separate build directories: build-asan and build-tsan (FX_ASAN_BUILD_DIR,
# FX_TSAN_BUILD_DIR). Each step prints how long it took.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
if [ "${FX_SKIP_SANITIZERS:-0}" = 1 ]; then
  echo "sanitizer steps skipped (FX_SKIP_SANITIZERS=1)"
  exit 0
fi

# clang 14 with its sanitizer and libFuzzer runtimes.
bash "$root/scripts/apt-install.sh" clang-14 libclang-rt-14-dev

jobs=$(nproc)
asan=${FX_ASAN_BUILD_DIR:-$root/build-asan}
tsan=${FX_TSAN_BUILD_DIR:-$root/build-tsan}
export MESA_SHADER_CACHE_DISABLE=true LIBGL_ALWAYS_SOFTWARE=1
# -O1: the sanitizer builds are built on every CI run; optimising harder costs
# more build time than it saves in the tests.
flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1"
       "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O1 -g1" -DFX_BUILD_BENCH=OFF)
step_start=0
step() { step_start=$(date +%s); echo "== $*"; }
took() { echo "== took $(( $(date +%s) - step_start )) s"; }

# 1. ASan + UBSan.
step "ASan + UBSan: build"
CC=clang-14 CXX=clang++-14 cmake -S "$root" -B "$asan" "${flags[@]}" -DFX_SANITIZE=ON -DFX_FUZZ=ON \
  >/dev/null
cmake --build "$asan" -j "$jobs"
took
step "ASan + UBSan: tests"
(
  cd "$asan"
  # Leaks are checked; allocations of the software GL driver itself are not
  # ours (tests/fuzz/lsan.supp). UBSan findings fail the test.
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
  LSAN_OPTIONS=suppressions=$root/tests/fuzz/lsan.supp \
  UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
    ctest --output-on-failure -j "$jobs" --timeout 900
)
took

# 2. ThreadSanitizer on the threaded tests (suppressions of the software GL
# driver's own threads: tests/subject/tsan.supp, set by tests/tsan_options.cpp.in).
tsan_targets=(log_test subject_worker_test subject_gl_test lifecycle_test ffgl_hostile_host_test
              stress_test)
# The network runs some ten times slower under ThreadSanitizer: of the
# end-to-end lifecycle cases only the two short ones run here (the others run
# in the ASan and plain suites); sixteen instances at once come from the stress
# test, which does not wait for results.
tsan_tests='^(Log\.|SubjectWorker|SubjectGl|LifecycleTest.(TwoInstancesInTurn|UnloadAndReload)|HostileHostTest.ParametersSetFromAnotherThread|StressTest.SixteenAtOnce)'
step "TSan: build"
CC=clang-14 CXX=clang++-14 cmake -S "$root" -B "$tsan" "${flags[@]}" -DFX_TSAN=ON >/dev/null
cmake --build "$tsan" -j "$jobs" --target "${tsan_targets[@]}"
took
step "TSan: tests"
(
  cd "$tsan"
  TSAN_OPTIONS=halt_on_error=1 ctest --output-on-failure -j "$jobs" --timeout 900 -R "$tsan_tests"
)
took

# 3. The fuzzer, briefly, on the ASan build.
# On a finding the report and the crashing input (in hex) go to the log: CI
# runs on a clean clone, so the artifact itself is gone afterwards; the input
# replays with `xxd -r -p HEX > crash && plugmain_fuzzer crash`. Coverage
# lines and the leak checker's per-input summaries are left out.
step "fuzzer: ${FX_FUZZ_SECONDS:-120} s"
fuzz_log="$asan/fuzz.log"
rm -f "$asan"/artifacts/*
if FX_FUZZ_BUILD_DIR="$asan" bash "$root/scripts/fuzz.sh" "${FX_FUZZ_SECONDS:-120}" >"$fuzz_log" 2>&1; then
  tail -n 12 "$fuzz_log"
else
  grep -a -m1 '^INFO: Seed:' "$fuzz_log" || true
  grep -a -v -E '^#[0-9]+[[:space:]]+(NEW|REDUCE|RELOAD|pulse|INITED)|^-{10,}$|^Suppressions used:|^ +count +bytes template|^ +[0-9]+ +[0-9]+ swrast_dri|^$' \
    "$fuzz_log" | tail -n 250
  for input in "$asan"/artifacts/*; do
    [ -f "$input" ] || continue
    echo "== input $(basename "$input") ($(stat -c %s "$input") bytes), hex:"
    od -An -v -tx1 "$input" | tr -d ' \n' | fold -w 128
    echo
  done
  exit 1
fi
took
