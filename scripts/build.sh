#!/usr/bin/env bash
# Configures and builds the optimised tree in build/release.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
# Line tables only (-g1): profiles and backtraces keep their source lines, at a
# fraction of the size and link time of full debug information.
cmake -S "$root" -B "$root/build/release" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" "$@"
cmake --build "$root/build/release"
