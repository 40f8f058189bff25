#!/usr/bin/env bash
# The Windows build: cross-compiles the core and its suites with mingw-w64
# (static libcurl with Schannel and the Brotli decoder from the user's cache,
# built once) and runs the suites under Wine. The download tests of the Windows build talk to the
# native service-double program of the release build, started by a ctest fixture.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
cd "$root"

"$root/scripts/build-curl-mingw" >/dev/null
"$root/scripts/build-brotli-mingw" >/dev/null
# The build lists each suite's tests by running it under Wine: a new prefix is set up before,
# not inside a listing's time limit.
"$root/scripts/wine-run" --prepare
jobs=$(nproc)
cmake --preset release >/dev/null
cmake --build --preset release -j "$jobs" --target service-double >/dev/null
cmake --preset mingw -DQN_HOST_SERVICE_DOUBLE="$root/build/release/tools/service_double/service-double" >/dev/null
cmake --build --preset mingw -j "$jobs"
ctest --preset mingw -j "$jobs"
