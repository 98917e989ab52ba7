#!/usr/bin/env bash
# Checks the layer order of the includes (tools/check_layers.py), then builds
# and runs every test: an optimised build, an AddressSanitizer +
# UndefinedBehaviorSanitizer build, the concurrency tests under
# ThreadSanitizer, bounded runs of the fuzz targets (scripts/fuzz.sh), and
# the browser tests (tests/e2e, after the optimised tests).
# The optimised tests and then the browser tests run while the sanitizer
# build compiles; once they have passed, the ThreadSanitizer and fuzz builds
# compile beside the rest of the sanitizer build and its tests, and the fuzz
# targets run side by side beside the concurrency tests; a failure anywhere
# fails the whole run.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc)
logs=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null || true; rm -rf "$logs"' EXIT
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export LSAN_OPTIONS=suppressions=$root/tests/lsan.supp:print_suppressions=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export TSAN_OPTIONS=halt_on_error=1

# Waits for a background step and prints its log; fails the run if it failed.
finish() {
  local pid=$1 name=$2 status=0
  wait "$pid" || status=$?
  echo "== $name (log)"
  cat "$logs/$name.log"
  if [ "$status" -ne 0 ]; then
    echo "== $name FAILED (status $status)"
    exit "$status"
  fi
}

echo "== layer order of the includes ($(date +%T))"
python3 "$root/tools/check_layers.py"

echo "== optimised build ($(date +%T))"
"$root/scripts/build.sh" -DBRELVOX_BUILD_TESTS=ON -DBRELVOX_BUILD_BENCH=ON

# Tests with a time bound that holds only on an unloaded machine run alone,
# before anything else starts.
quiet_tests='LoopStaysFreeWhileTransfersAndLookupsRun|DelayedSaveCoalescesAndIsFlushedAtTakeDown|LongLibraryCallsAndHugeValuesLeaveTheJsonPortAnswering|OneSaveFiveSecondsAfterTheLastChange|LongAnswerLinesAndTheReconnectPause|ASilentPeerTimesOutAndIsDropped'
echo "== optimised tests with time bounds, alone ($(date +%T))"
# The build's output written out first, so the tests' own file syncs do not
# wait behind it.
sync
ctest --test-dir "$root/build/release" -R "$quiet_tests" --output-on-failure

# Then once more, under a CPU level cap at AVX2+FMA, the programs that select
# processing builds (label isa_builds): a test that enters a build above the
# cap without asking whether the CPU runs it aborts, on an AVX-512 machine too.
# The browser tests follow, in Debian's chromium with the lockfile's packages.
echo "== optimised tests, then the build-selecting ones under an AVX2+FMA cap, then the browser tests, in the background ($(date +%T))"
{
  ctest --test-dir "$root/build/release" -E "$quiet_tests" -LE e2e -j"$jobs" --output-on-failure &&
    BRELVOX_CPU_LEVEL_CAP=avx2 ctest --test-dir "$root/build/release" -L isa_builds -E "$quiet_tests" -j"$jobs" \
      --output-on-failure &&
    echo "== browser tests ($(date +%T))" &&
    npm ci --ignore-scripts --no-audit --no-fund --prefix "$root/tests/e2e" &&
    ctest --test-dir "$root/build/release" -L e2e --output-on-failure
} > "$logs/release-tests.log" 2>&1 &
release_tests=$!

echo "== AddressSanitizer + UndefinedBehaviorSanitizer build, in the background ($(date +%T))"
# Line tables only: enough for the sanitizers' reports, and a fraction of the
# size and link time of full debug information. Three of the five processing
# builds, the baseline, AVX2+FMA and AVX-512 (which has code paths of its
# own), three fifths of the compile; the optimised tests compare all five
# byte for byte.
cmake -S "$root" -B "$root/build/asan" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS=-O1 -DCMAKE_CXX_FLAGS_DEBUG=-g1 \
  -DBRELVOX_SANITIZE=address,undefined -DBRELVOX_BUILD_BENCH=OFF "-DBRELVOX_ISAS=sse2;avx2;avx512"
# Niced to the lowest priority, so the optimised and browser tests running
# beside it keep their time bounds.
nice -n 19 cmake --build "$root/build/asan" > "$logs/asan-build.log" 2>&1 &
asan_build=$!
finish "$release_tests" release-tests

tsan_tests=(
  tests/core/log_ring_test
  tests/dsp/delay_line_concurrency_test
  tests/chain/chain_concurrency_test
  tests/rds/rds_static_init_test
  tests/rds/rds_encoder_realtime_test
  tests/instance/static_init_test
  tests/instance/processing_concurrency_test
  tests/instance/update_thread_test
  tests/instance/update_thread_concurrency_test
  tests/capi/capi_loop_test
  tests/capi/capi_storage_watch_test
  tests/presets/presets_factory_test
  tests/services/services_loop_test
  tests/airhost/airhost_worker_test
  tests/airhost/airhost_settings_test
  tests/commands/many_clients_test
  tests/instance/metadata_concurrency_test
  tests/services/services_hand_off_test
  tests/services/services_tcp_test
  tests/services/services_file_reader_test
  tests/services/services_http_lookup_stress_test
  tests/plugins/plugin_library_test
  tests/plugins/plugin_concurrency_test
  tests/web/web_task_test
  tests/web/web_direct_link_test
  tests/web/web_tcp_link_test
  tests/web/web_json_manager_test
  tests/web/web_auth_concurrency_test
  tests/web/ui/web_varsmuxer_test
  tests/web/web_auth_server_test
  tests/web/web_connect_loop_test
  tests/web/web_generated_pages_test
)
echo "== ThreadSanitizer and fuzz builds, in the background beside the sanitizer build ($(date +%T))"
(
  set -e
  # The concurrency tests need one processing build, the baseline.
  cmake -S "$root" -B "$root/build/tsan" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS=-O1 -DCMAKE_CXX_FLAGS_DEBUG=-g1 \
    -DBRELVOX_SANITIZE=thread -DBRELVOX_BUILD_BENCH=OFF -DBRELVOX_ISAS=sse2
  targets=()
  for test in "${tsan_tests[@]}"; do targets+=("$(basename "$test")"); done
  nice -n 19 cmake --build "$root/build/tsan" -j"$jobs" --target "${targets[@]}"
  JOBS="$jobs" FUZZ_STEP=build nice -n 19 "$root/scripts/fuzz.sh"
) > "$logs/tsan-fuzz-build.log" 2>&1 &
other_builds=$!
finish "$asan_build" asan-build

echo "== AddressSanitizer + UndefinedBehaviorSanitizer tests ($(date +%T))"
ctest --test-dir "$root/build/asan" -LE e2e -j"$jobs" --output-on-failure
finish "$other_builds" tsan-fuzz-build

echo "== fuzz targets (clang, libFuzzer, ASan+UBSan), bounded runs, in the background ($(date +%T))"
JOBS="$jobs" FUZZ_STEP=run "$root/scripts/fuzz.sh" > "$logs/fuzz-runs.log" 2>&1 &
fuzz_runs=$!

# Four concurrency tests at a time; a failure prints its log and stops the run.
echo "== ThreadSanitizer runs (concurrency tests) ($(date +%T))"
printf '%s\n' "${tsan_tests[@]}" | xargs -P 4 -I{} bash -c '
  log="$2/tsan-$(basename "$3").log"
  if "$1/build/tsan/$3" > "$log" 2>&1; then
    echo "-- $3 passed ($(date +%T))"
  else
    status=$?
    echo "-- $3 FAILED (status $status)"
    cat "$log"
    exit 255
  fi' _ "$root" "$logs" {}
finish "$fuzz_runs" fuzz-runs
echo "== all tests passed ($(date +%T))"
