#!/usr/bin/env bash
# Builds the libFuzzer target of plugMain with AddressSanitizer and UBSan
# (clang 14) and runs it for SECONDS (default 120) on the committed seed
# corpus. New inputs go to build-fuzz/corpus (the committed seeds stay as they
# are); a crash is written to build-fuzz/artifacts and ends the run with a
# failure. An input running longer than FX_FUZZ_TIMEOUT seconds (default 300:
# the machine may be shared, and destroying an instance waits for its
# analysis) counts as a hang.
#   bash scripts/fuzz.sh [SECONDS] [extra libFuzzer options]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-120}
shift || true
build=${FX_FUZZ_BUILD_DIR:-$root/build-fuzz}
CC=clang-14 CXX=clang++-14 cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DFX_FUZZ=ON -DFX_SANITIZE=ON -DFX_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target plugmain_fuzzer
mkdir -p "$build/corpus" "$build/artifacts"
export LIBGL_ALWAYS_SOFTWARE=1
# Unlike the tests, the fuzzer keeps Mesa's shader cache (in the build
# directory): every input makes new instances, and compiling their programs
# again each time would take most of the run.
export MESA_SHADER_CACHE_DISABLE=false MESA_SHADER_CACHE_DIR="$build/mesa-cache"
# Leak checking stays on; the software driver's threads are no leaks of ours.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:allocator_may_return_null=1}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$root/tests/fuzz/lsan.supp}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
exec "$build/tests/fuzz/plugmain_fuzzer" -max_total_time="$seconds" -timeout="${FX_FUZZ_TIMEOUT:-300}" -rss_limit_mb=4096 \
  -max_len=512 -print_final_stats=1 -artifact_prefix="$build/artifacts/" "$@" \
  "$build/corpus" "$root/tests/fuzz/corpus"
