#!/usr/bin/env bash
# Builds tools/nnoutputs (the networks' outputs on the fixture inputs) as a
# static Linux aarch64 program with the macOS build's compiler (Zig 0.11's
# clang 16 and libc++) and the arm64 bundle's own compile flags, so that the
# plain operator path the arm64 slice runs can be run here under qemu-user
# and compared bit for bit with the x86_64 Linux build (tests/macos).
#   scripts/build-arm64-linux-nn.sh MACOS_BUILD_DIR
# Needs scripts/build-macos.sh to have run (Zig, the arm64 build folder's
# flags). Writes MACOS_BUILD_DIR/arm64-linux/nn-outputs.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:?usage: build-arm64-linux-nn.sh MACOS_BUILD_DIR}" && pwd)
zig=$(ls "$build"/toolchain/zig-*/zig | head -n1)
# Zig's compiled libraries are kept where scripts/build-macos.sh keeps them.
export ZIG_GLOBAL_CACHE_DIR="${FX_CACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/qorfx}/zig-cache"
export ZIG_LOCAL_CACHE_DIR="$build/zig-cache"
out="$build/arm64-linux"
mkdir -p "$out/obj"
# The flags the bundle's network engine was compiled with.
read -r -a flags < <(sed -n 's/^CXX_FLAGS = //p' "$build/arm64/src/CMakeFiles/fx_nn.dir/flags.make")
[ ${#flags[@]} -gt 0 ] || { echo "build-arm64-linux-nn: no arm64 flags in $build/arm64" >&2; exit 1; }
sources=()
for f in "$root"/src/nn/*.cpp "$root"/src/nn/models/*.cpp "$root"/tools/nnoutputs/nn_outputs.cpp; do
  case $(basename "$f") in kernels_sse4.cpp|kernels_avx2.cpp|kernels_avx512.cpp) continue ;; esac
  sources+=("$f")
done
# Zig keeps each object in its cache: an unchanged source compiles at once.
printf '%s\n' "${sources[@]}" | xargs -P "$(nproc)" -I{} sh -c \
  'src=$1 out=$2 zig=$3 root=$4; shift 4
   exec "$zig" c++ -target aarch64-linux-musl -g0 "$@" -I"$root/src" -c "$src" -o "$out/obj/$(basename "$src" .cpp).o"' \
  sh {} "$out" "$zig" "$root" "${flags[@]}"
# The first link for the target compiles musl and libc++ (their own warnings
# go to the log, shown only on a failure).
if ! "$zig" c++ -target aarch64-linux-musl -static "$out"/obj/*.o -o "$out/nn-outputs" \
     > "$out/link.log" 2>&1; then
  cat "$out/link.log" >&2
  exit 1
fi
echo "build-arm64-linux-nn: $out/nn-outputs"
