#!/usr/bin/env bash
# Builds the fuzz targets with clang (libFuzzer, ASan, UBSan) in build/fuzz and
# runs each for a bounded time: FUZZ_SECONDS (default 60) per target.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${FUZZ_SECONDS:-60}
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
CC=clang-14 CXX=clang++-14 cmake -S "$root" -B "$root/build/fuzz" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_CXX_FLAGS=-O1 -DBRELVOX_SANITIZE=address,undefined -DBRELVOX_BUILD_FUZZ=ON \
  -DBRELVOX_BUILD_TESTS=OFF -DBRELVOX_BUILD_BENCH=OFF
cmake --build "$root/build/fuzz" --target metadata_parser_fuzz
for target in metadata_parser_fuzz; do
  corpus="$root/build/fuzz/corpus/$target"
  mkdir -p "$corpus"
  "$root/build/fuzz/tests/fuzz/$target" -max_total_time="$seconds" -max_len=4096 -timeout=30 "$corpus"
done
