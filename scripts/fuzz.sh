#!/usr/bin/env bash
# Builds the fuzz targets with clang, libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer in build/fuzz and runs each for a bounded time
# (FUZZ_SECONDS, default 30 per target) from its seed corpus. FUZZ_STEP=build
# only builds, FUZZ_STEP=run only runs an earlier build.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=${JOBS:-$(nproc)}
seconds=${FUZZ_SECONDS:-30}
targets=(metadata_parser_fuzz preset_storage_fuzz command_line_fuzz rtp_packet_fuzz static_request_fuzz)
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export LSAN_OPTIONS=suppressions=$root/tests/lsan.supp:print_suppressions=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

step=${FUZZ_STEP:-all}

if [ "$step" != run ]; then
cmake -S "$root" -B "$root/build/fuzz" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS=-O1 -DCMAKE_CXX_FLAGS_DEBUG=-gline-tables-only \
  -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
  -DBRELVOX_FUZZ=ON -DBRELVOX_BUILD_TESTS=OFF -DBRELVOX_BUILD_BENCH=OFF
cmake --build "$root/build/fuzz" -j"$jobs" --target "${targets[@]}"
fi
[ "$step" = build ] && exit 0
for target in "${targets[@]}"; do
  corpus=$(mktemp -d)
  trap 'rm -rf "$corpus"' EXIT
  cp "$root/tests/fuzz/corpus/${target%_fuzz}/"* "$corpus/"
  echo "== $target: ${seconds} s"
  "$root/build/fuzz/tests/fuzz/$target" -max_total_time="$seconds" -rss_limit_mb=2048 -print_final_stats=1 "$corpus"
  rm -rf "$corpus"
  trap - EXIT
done
