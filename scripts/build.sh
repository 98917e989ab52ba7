#!/usr/bin/env bash
# Configures and builds the optimised tree in build/release.
#   scripts/build.sh [cmake options...]
# A new tree builds the library and airhost only (tests and benchmarks off),
# the main job's programs; scripts/test.sh turns both on with
# -DBRELVOX_BUILD_TESTS=ON -DBRELVOX_BUILD_BENCH=ON. A tree already configured
# keeps its choices unless options given here change them.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
tree="$root/build/release"
defaults=()
[ -f "$tree/CMakeCache.txt" ] || defaults=(-DBRELVOX_BUILD_TESTS=OFF -DBRELVOX_BUILD_BENCH=OFF)
# Line tables only (-g1): profiles and backtraces keep their source lines, at a
# fraction of the size and link time of full debug information.
cmake -S "$root" -B "$tree" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" "${defaults[@]}" "$@"
cmake --build "$tree"
