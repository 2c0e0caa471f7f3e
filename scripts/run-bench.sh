#!/usr/bin/env bash
# Runs the benchmarks that have been built.
set -euo pipefail
build=${1:-build}
if [ -x "$build/bin/zid_bench" ]; then
  exec "$build/bin/zid_bench"
fi
echo "bench: no benchmark has been built yet"
