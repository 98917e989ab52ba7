#!/usr/bin/env bash
# Builds the fuzz targets with clang, libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer in build/fuzz and runs each for a bounded time
# (FUZZ_SECONDS, default 30 per target, the targets side by side) from its
# seed corpus. FUZZ_STEP=build only builds, FUZZ_STEP=run only runs an
# earlier build.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=${JOBS:-$(nproc)}
seconds=${FUZZ_SECONDS:-30}
targets=(metadata_parser_fuzz preset_storage_fuzz command_line_fuzz rtp_packet_fuzz static_request_fuzz
  text_readers_fuzz stored_documents_fuzz web_request_fuzz http_connection_fuzz)
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export LSAN_OPTIONS=suppressions=$root/tests/lsan.supp:print_suppressions=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

step=${FUZZ_STEP:-all}

if [ "$step" != run ]; then
cmake -S "$root" -B "$root/build/fuzz" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS=-O1 -DCMAKE_CXX_FLAGS_DEBUG=-gline-tables-only \
  -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
  -DBRELVOX_FUZZ=ON -DBRELVOX_BUILD_TESTS=OFF -DBRELVOX_BUILD_BENCH=OFF -DBRELVOX_ISAS=sse2
cmake --build "$root/build/fuzz" -j"$jobs" --target "${targets[@]}"
fi
[ "$step" = build ] && exit 0
# The targets run side by side, each from its own copy of its seed corpus;
# their logs follow in order, and any failure fails the run.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
pids=()
for target in "${targets[@]}"; do
  mkdir -p "$work/$target"
  cp "$root/tests/fuzz/corpus/${target%_fuzz}/"* "$work/$target/"
  "$root/build/fuzz/tests/fuzz/$target" -max_total_time="$seconds" -rss_limit_mb=2048 -print_final_stats=1 \
    "$work/$target" > "$work/$target.log" 2>&1 &
  pids+=($!)
done
status=0
for i in "${!targets[@]}"; do
  result=0
  wait "${pids[$i]}" || result=$?
  echo "== ${targets[$i]}: ${seconds} s"
  cat "$work/${targets[$i]}.log"
  if [ "$result" -ne 0 ]; then
    echo "== ${targets[$i]} FAILED (status $result)"
    status=1
  fi
done
exit "$status"
