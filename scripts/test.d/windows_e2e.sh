#!/usr/bin/env bash
# The Windows executable end to end under Wine and Xvfb: the real quenlivpn.exe with the fake
# WebView2 runtime installed for the user, the native service double on 127.0.0.1 and the Windows
# build of the WireGuard simulator installed as WireGuard for Windows; then the start without a
# runtime, whose message box the driver dismisses as a user would (Enter in the box on the screen). It runs in a Wine prefix of its own (created once, in the user's cache), because it
# installs things there. Logs and screenshots go to artifacts/windows-e2e/.
#   QN_E2E_MINGW_BUILD, QN_E2E_HOST_BUILD: other build folders than build/mingw, build/release
#   QN_E2E_APP_EXE, QN_E2E_RUNS: another executable than the mingw build's and the stage of
#     tests/e2e/windows_e2e.py that runs it with the runtime (windows_release.sh: the shipped one)
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
cd "$root"

mingw=${QN_E2E_MINGW_BUILD:-$root/build/mingw}
host=${QN_E2E_HOST_BUILD:-$root/build/release}
"$root/scripts/build-curl-mingw" >/dev/null
"$root/scripts/build-brotli-mingw" >/dev/null
cmake --preset release -B "$host" >/dev/null
cmake --build "$host" -j "$(nproc)" --target service-double >/dev/null
cmake --preset mingw -B "$mingw" >/dev/null
cmake --build "$mingw" -j "$(nproc)" --target quenlivpn fake_webview2 wgsim shell_win32_test >/dev/null

artifacts=$root/artifacts/windows-e2e
rm -rf "$artifacts"
mkdir -p "$artifacts"
export QN_WINEPREFIX=${QN_E2E_WINEPREFIX:-${XDG_CACHE_HOME:-$HOME/.cache}/quenlivpn/wineprefix-e2e}
export QN_WINE_KEEP_DISPLAY=1
unset WEBVIEW2_BROWSER_EXECUTABLE_FOLDER QN_FAKE_WEBVIEW2_FAIL QN_FAKE_WEBVIEW2_NO_SETTINGS9
wine_run=$root/scripts/wine-run
runtime_key='HKCU\SOFTWARE\Microsoft\EdgeUpdate\ClientState\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}'
winpath() { printf 'Z:%s' "${1//\//\\}"; }

. "$root/scripts/demo-env"
qn_demo_home=$(mktemp -d "${TMPDIR:-/tmp}/quenlivpn-win-e2e.XXXXXX")
work=$qn_demo_home
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  "$wine_run" reg delete "$runtime_key" /reg:32 /f >/dev/null 2>&1 || true
  qn_demo_cleanup
}
trap cleanup EXIT

# Large enough for the window at 150 % (tests/e2e/windows_e2e.py's SCREEN).
Xvfb -displayfd 3 -screen 0 2560x1600x24 -nolisten tcp 3>"$work/display" 2>"$artifacts/xvfb.log" &
pids+=($!)
# A busy machine can take a while to start the server: a minute, then give up saying so.
for _ in $(seq 600); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || { echo "FAIL Xvfb did not report its display within 60 s (see $artifacts/xvfb.log)"; exit 1; }
export DISPLAY=:$(cat "$work/display")
qn_demo_service "$host"
pids+=("$qn_service_pid")

# The program as installed: sc.exe and powershell.exe of the simulator beside it (a bare name is
# found in the program's folder first), the simulator as WireGuard for Windows in the prefix's
# Program Files, and nothing left of an earlier run in its Local AppData.
"$wine_run" --prepare  # a new prefix is set up here, outside the runs' time limits
prefix_c=$QN_WINEPREFIX/drive_c
mkdir -p "$work/app" "$prefix_c/Program Files/WireGuard" "$work/wgsim"
cp "${QN_E2E_APP_EXE:-$mingw/native/quenlivpn.exe}" "$work/app/quenlivpn.exe"
cp "$mingw/tools/wgsim/bin/system/sc.exe" "$mingw/tools/wgsim/bin/system/powershell.exe" "$work/app/"
cp "$mingw/tools/wgsim/bin/programfiles/WireGuard/"*.exe "$prefix_c/Program Files/WireGuard/"
for user in "$prefix_c"/users/*/AppData/Local; do rm -rf "$user/VOVED" "$user/riz.av.azured"; done
export WGSIM_STATE=$(winpath "$work/wgsim") COMPUTERNAME=demo-pc
export QN_E2E_WGSIM_STATE=$work/wgsim QN_E2E_SERVICE_LOG=$work/service.log
runtime=$(cd "$mingw/tools/fake_webview2/runtime" && echo "$PWD"/*)
# The system's browser: winebrowser runs what its settings name, here a stand-in noting the address.
printf '#!/bin/sh\necho "$1" >> "%s/opened"\n' "$work" >"$work/browser"
chmod +x "$work/browser"
for kind in Browsers Mailers; do
  "$wine_run" reg add 'HKCU\Software\Wine\WineBrowser' /v "$kind" /d "$work/browser" /f >/dev/null
done
export QN_E2E_OPENED=$work/opened
# The Win32 shell's suite, for its start rectangle at 200 % on this screen.
export QN_E2E_SHELL_TEST=$mingw/native/tests/shell/shell_win32_test.exe

status=0
"$wine_run" reg add "$runtime_key" /v EBWebView /d "$(winpath "$runtime")" /reg:32 /f >/dev/null
QN_E2E_STAGE=${QN_E2E_RUNS:-runs} timeout 600 /usr/bin/python3 "$root/tests/e2e/windows_e2e.py" \
  "$wine_run" "$work/app/quenlivpn.exe" "$artifacts" || status=1
"$wine_run" reg delete "$runtime_key" /reg:32 /f >/dev/null
QN_E2E_STAGE=missing timeout 300 /usr/bin/python3 "$root/tests/e2e/windows_e2e.py" \
  "$wine_run" "$work/app/quenlivpn.exe" "$artifacts" || status=1
rm -rf "$prefix_c/Program Files/WireGuard"
exit $status
