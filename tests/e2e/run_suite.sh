#!/usr/bin/env bash
# Runs the browser tests with node's test runner. Skipped (status 77) until
# `npm ci --ignore-scripts` in this directory has installed the lockfile's
# packages; scripts/test.sh does that before it runs them.
set -euo pipefail
cd "$(dirname "$0")"
if [ ! -f node_modules/playwright-core/package.json ]; then
  echo "tests/e2e: packages not installed (npm ci --ignore-scripts); skipped"
  exit 77
fi
# Files run six at a time: each starts its own instances and browser.
exec node --test --test-concurrency=6
