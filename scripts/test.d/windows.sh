#!/usr/bin/env bash
# The Windows build: cross-compiles the core and its suites with mingw-w64
# (static libcurl with Schannel from the user's cache, built once) and runs
# the suites under Wine.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
cd "$root"

"$root/scripts/build-curl-mingw" >/dev/null
jobs=$(nproc)
cmake --preset mingw >/dev/null
cmake --build --preset mingw -j "$jobs"
ctest --preset mingw -j "$jobs"
