#!/usr/bin/env bash
# Benchmark (not a test): the JSON readers' time per megabyte as the input grows, in an
# optimised build. Usage: scripts/bench json [RUNS]
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build=$root/build/bench-json
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DQN_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target json-bench >"$build/json-bench-build.log" 2>&1 ||
  { tail -n 30 "$build/json-bench-build.log" >&2; exit 1; }
"$build/tools/json_bench/json-bench" "$@"
