#!/usr/bin/env bash
# The Windows executable users get (preset windows-release: optimised, stripped, no test hooks):
# built, checked for symbols and test hooks, then run end to end as windows_e2e.sh runs the test
# build: with the fake WebView2 runtime it serves its page, answers a call and quits with exit
# code 0; without a runtime it shows a message box (dismissed as a user would) and ends with exit
# code 101.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
cd "$root"

"$root/scripts/build-curl-mingw" >/dev/null
"$root/scripts/build-brotli-mingw" >/dev/null
cmake --preset windows-release >/dev/null
cmake --build --preset windows-release -j "$(nproc)" >/dev/null
exe=$root/build/windows-release/native/quenlivpn.exe

status=0
if [ -n "$(x86_64-w64-mingw32-nm "$exe" 2>/dev/null)" ]; then
  echo "FAIL the shipped quenlivpn.exe still has a symbol table"
  status=1
fi
# The start-up faults read this variable only in a build with test hooks.
if grep -q QN_TEST_SHELL_FAULT "$exe"; then
  echo "FAIL the shipped quenlivpn.exe has test hooks"
  status=1
fi
[ "$status" = 0 ] && echo "ok the shipped quenlivpn.exe ($(stat -c %s "$exe") bytes) is stripped and has no test hooks"

QN_E2E_APP_EXE=$exe QN_E2E_RUNS=shipped bash "$root/scripts/test.d/windows_e2e.sh" || status=1
exit $status
