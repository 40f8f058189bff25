#!/usr/bin/env bash
# The desktop application end to end under Xvfb, with an XEmbed tray host and then on the other
# kinds of desktop (tests/e2e/tray_e2e.py): the real executable, page, bridge, controller, service
# double and WireGuard simulator; then its fatal start-up paths.
# Screenshots and logs go to artifacts/e2e/.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
cd "$root"

# A build with the test hooks (the control channel and the start-up faults).
preset=${QN_E2E_PRESET:-asan}
build=$root/build/$preset
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" -j "$(nproc)" --target quenlivpn service-double wgsim tray-watcher >/dev/null
app=$build/native/quenlivpn
artifacts=$root/artifacts/e2e
rm -rf "$artifacts"
mkdir -p "$artifacts"
export ASAN_OPTIONS=detect_leaks=0:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1:suppressions=$root/tests/e2e/ubsan.supp

. "$root/scripts/demo-env"
# Wine's prefix and the mingw libcurl stay in the user's cache, not in the throw-away home.
user_cache=${XDG_CACHE_HOME:-$HOME/.cache}
wine_prefix=${QN_WINEPREFIX:-$user_cache/quenlivpn/wineprefix}
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  qn_demo_cleanup
}
trap cleanup EXIT

qn_demo_env "$build"
Xvfb -displayfd 3 -screen 0 1920x1200x24 -nolisten tcp 3>"$HOME/display" 2>"$artifacts/xvfb.log" &
pids+=($!)
# A busy machine can take a while to start the server: a minute, then give up saying so.
for _ in $(seq 600); do [ -s "$HOME/display" ] && break; sleep 0.1; done
[ -s "$HOME/display" ] || { echo "FAIL Xvfb did not report its display within 60 s (see artifacts/e2e/xvfb.log)"; exit 1; }
export DISPLAY=:$(cat "$HOME/display")
trayer --edge top --align right --widthtype pixel --width 120 --height 24 >"$artifacts/trayer.log" 2>&1 &
trayer_pid=$!
pids+=($trayer_pid)
qn_demo_service "$build"
pids+=("$qn_service_pid")

# Links the page opens go to the system's browser: here a stand-in that notes the address.
mkdir -p "$XDG_DATA_HOME/applications"
printf '#!/bin/sh\necho "$1" >> "%s/opened"\n' "$HOME" >"$HOME/e2e-browser"
chmod +x "$HOME/e2e-browser"
cat >"$XDG_DATA_HOME/applications/e2e-browser.desktop" <<DESKTOP
[Desktop Entry]
Type=Application
Name=e2e browser
Exec=$HOME/e2e-browser %u
MimeType=x-scheme-handler/http;x-scheme-handler/https;
DESKTOP
printf '[Default Applications]\nx-scheme-handler/https=e2e-browser.desktop\nx-scheme-handler/http=e2e-browser.desktop\n' \
  >"$XDG_CONFIG_HOME/mimeapps.list"

status=0
# Each wait inside has its own generous limit; this one only stops a run that hangs.
code=0
timeout 900 /usr/bin/python3 "$root/tests/e2e/shell_e2e.py" "$app" "$artifacts" || code=$?
if [ "$code" = 124 ]; then
  echo "FAIL the end-to-end run did not finish within 900 s (see artifacts/e2e)"
fi
[ "$code" = 0 ] || status=1

# The other desktops: a StatusNotifierWatcher, no tray at all, a compositing window manager.
kill "$trayer_pid" 2>/dev/null || true
wait "$trayer_pid" 2>/dev/null || true
timeout 400 /usr/bin/python3 "$root/tests/e2e/tray_e2e.py" "$app" "$artifacts" "$build" || status=1

# A laptop's small screen (tests/e2e/small_screen_e2e.py): a display of its own, with its own tray host.
Xvfb -displayfd 3 -screen 0 1366x768x24 -nolisten tcp 3>"$HOME/display-small" 2>"$artifacts/xvfb-small.log" &
pids+=($!)
for _ in $(seq 600); do [ -s "$HOME/display-small" ] && break; sleep 0.1; done
if [ -s "$HOME/display-small" ]; then
  small_display=:$(cat "$HOME/display-small")
  DISPLAY=$small_display trayer --edge top --align right --widthtype pixel --width 120 --height 24 \
    >"$artifacts/trayer-small.log" 2>&1 &
  pids+=($!)
  DISPLAY=$small_display timeout 300 /usr/bin/python3 "$root/tests/e2e/small_screen_e2e.py" "$app" "$artifacts" ||
    status=1
else
  echo "FAIL the small screen's Xvfb did not report its display within 60 s (see artifacts/e2e/xvfb-small.log)"
  status=1
fi

# Fatal paths: exit code 101 and a text on standard error.
fatal() {
  local what=$1 expect=$2 code=0
  shift 2
  "$@" >/dev/null 2>"$artifacts/fatal.stderr" || code=$?
  if [ "$code" = 101 ] && grep -qF "$expect" "$artifacts/fatal.stderr"; then
    echo "ok   $what"
  else
    echo "FAIL $what (exit code $code: $(head -c 300 "$artifacts/fatal.stderr"))"
    status=1
  fi
}
fatal "the context thread cannot start: 101" "unable to create thread with 8MiB stack" \
  env QN_TEST_SHELL_FAULT=context-thread "$app"
fatal "building the context fails: 101" "failed to create the generated application context" \
  env QN_TEST_SHELL_FAULT=context "$app"
fatal "the tray icon cannot be built: 101" "Failed to setup app: tray icon fault" \
  env QN_TEST_SHELL_FAULT=setup "$app"
fatal "no display for the window runtime: 101" "error while running the application" \
  env -u DISPLAY -u WAYLAND_DISPLAY "$app"

# The Win32 shell's window and tray behaviour under Wine, which makes windows only on a display.
if [ "${QN_E2E_SKIP_WINE:-0}" != 1 ]; then
  in_user_cache=(env XDG_CACHE_HOME="$user_cache" QN_WINEPREFIX="$wine_prefix")
  "${in_user_cache[@]}" "$root/scripts/build-curl-mingw" >/dev/null 2>&1
  "${in_user_cache[@]}" "$root/scripts/build-brotli-mingw" >/dev/null 2>&1
  # A new prefix is set up first (minutes on a busy machine), not inside the build's listing of
  # the suite or the suite's limit below.
  "${in_user_cache[@]}" "$root/scripts/wine-run" --prepare
  "${in_user_cache[@]}" cmake --preset mingw >/dev/null
  "${in_user_cache[@]}" cmake --build --preset mingw -j "$(nproc)" \
    --target shell_win32_test windows_process_test >"$artifacts/mingw-build.log" 2>&1 ||
    { echo "FAIL the Win32 shell suite does not build (see artifacts/e2e/mingw-build.log)"; exit 1; }
  code=0
  QN_WINEPREFIX=$wine_prefix QN_WINE_KEEP_DISPLAY=1 timeout 600 "$root/scripts/wine-run" \
    "$root/build/mingw/native/tests/shell/shell_win32_test.exe" >"$artifacts/win32.log" 2>&1 || code=$?
  if [ "$code" = 0 ]; then
    echo "ok   the Win32 shell under Wine: $(grep -c '^\[       OK' "$artifacts/win32.log" || true) tests"
  elif [ "$code" = 124 ]; then
    echo "FAIL the Win32 shell under Wine did not finish within 600 s (see artifacts/e2e/win32.log)"
    status=1
  else
    echo "FAIL the Win32 shell under Wine (see artifacts/e2e/win32.log)"
    status=1
  fi
  # Only on a display does a console program get a console window: here the check that the
  # children of our GUI process get none shows something, and must not be skipped.
  console_log=$artifacts/win32-console.log
  if QN_WINEPREFIX=$wine_prefix QN_WINE_KEEP_DISPLAY=1 timeout 600 "$root/scripts/wine-run" \
    "$root/build/mingw/native/tests/windows/windows_process_test.exe" \
    --gtest_filter=WindowsProcess.ChildrenOfAProcessWithoutConsoleGetNoConsoleWindow \
    >"$console_log" 2>&1 && grep -q '^\[       OK' "$console_log"; then
    echo "ok   child programs of the Win32 build start without a console window"
  else
    echo "FAIL child programs of the Win32 build and their console window (see artifacts/e2e/win32-console.log)"
    status=1
  fi
fi
exit $status
