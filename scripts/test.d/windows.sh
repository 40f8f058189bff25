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
# One Wine session for the whole run (see native/tests/windows/wine_session.cpp): its desktop is
# up before the first test and stays up between tests. It ends when this script does.
ready=$(mktemp)
trap 'rm -f "$ready"' EXIT
exec 8> >("$root/scripts/wine-run" "$root/build/mingw/native/tests/windows/wine_session.exe" >"$ready" 2>/dev/null)
for _ in $(seq 3000); do grep -q ready "$ready" && break; sleep 0.1; done
grep -q ready "$ready" || { echo "windows.sh: the Wine session did not start within 300 s" >&2; exit 1; }
ctest --preset mingw -j "$jobs"
