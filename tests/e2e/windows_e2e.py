#!/usr/bin/python3
"""End-to-end run of the Windows executable under Wine and Xvfb.

The real quenlivpn.exe runs with the fake WebView2 runtime, the native service double and the
Windows build of the WireGuard simulator; scripts/test.d/windows_e2e.sh prepares the display,
the Wine prefix, the runtime's registry key and the service. The fake cannot run the page's
script, so this driver acts as the page through the fake's control channel: it sends the page's
calls as the bridge script posts them ({kind, id, cmd, args} objects) and reads the host's
answers and events. Window messages (the tray icon's callback, a close request) go to the window
through the same channel, as the system would send them.

    windows_e2e.py WINE_RUN APP_EXE ARTIFACTS
"""

import json
import os
import socket
import subprocess
import sys
import tempfile
import time

import checks
from checks import check

WINE_RUN, APP, ARTIFACTS = sys.argv[1:4]
EMAIL = "demo@quenli.test"
PASSWORD = "demo-pass-123"
ORIGIN = "http://qnapp.localhost"
WM_CLOSE = 0x0010
WM_APP = 0x8000
WM_QN_TRAY = WM_APP + 1  # the shell's notification-area callback message
WM_LBUTTONUP = 0x0202
WM_RBUTTONUP = 0x0205
WM_MBUTTONUP = 0x0208
WM_SYSCOMMAND = 0x0112
SC_MAXIMIZE = 0xF030
SC_RESTORE = 0xF120
# The Xvfb screen of scripts/test.d/windows_e2e.sh: large enough for the window at 150 %.
SCREEN = (2560, 1600)


def windows_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def wait_for(what, predicate, timeout=180):
    value = checks.poll(predicate, timeout)
    if value is None:
        raise TimeoutError(f"waited {timeout} s for {what}")
    return value


def screenshot(name):
    subprocess.run(["/usr/bin/import", "-window", "root", os.path.join(ARTIFACTS, name)], check=False)


class App:
    """quenlivpn.exe under Wine, and the fake runtime's control channel inside it."""

    def __init__(self, tag, env=None):
        self.address_file = tempfile.mktemp(prefix=f"wv2-control-{tag}-", dir=ARTIFACTS)
        environment = dict(os.environ, QN_FAKE_WEBVIEW2_CONTROL=windows_path(self.address_file))
        environment.update(env or {})
        self.stderr_path = os.path.join(ARTIFACTS, f"app-{tag}.stderr")
        self.stderr = open(self.stderr_path, "w")
        self.process = subprocess.Popen([WINE_RUN, APP], env=environment, stdout=self.stderr,
                                        stderr=self.stderr)
        self.socket = None
        self.buffer = b""
        self.next_id = 1
        self.seen = 0
        self.answers = {}
        self.events = []

    def connect(self):
        def address():
            if self.process.poll() is not None:
                raise RuntimeError(f"the application ended ({self.process.returncode})")
            try:
                text = open(self.address_file).read()
            except FileNotFoundError:
                return None
            return text.strip() if text.endswith("\n") else None
        host, port = wait_for("the fake runtime's control channel", address).split(":")
        self.socket = socket.create_connection((host, int(port)), timeout=90)

    def ask(self, **request):
        self.socket.sendall((json.dumps(request) + "\n").encode())
        while b"\n" not in self.buffer:
            chunk = self.socket.recv(65536)
            if not chunk:
                raise RuntimeError("the control channel closed (the application ended?)")
            self.buffer += chunk
        line, _, self.buffer = self.buffer.partition(b"\n")
        reply = json.loads(line)
        if not reply.get("ok"):
            raise RuntimeError(f"the fake refused {request['op']}: {reply.get('error')}")
        return reply

    def read_messages(self, wait_ms):
        reply = self.ask(op="messages", since=self.seen, wait_ms=wait_ms)
        self.seen = reply["next"]
        for message in reply["messages"]:
            value = json.loads(message["text"])
            if "event" in value:
                self.events.append(value)
            else:
                self.answers[value["id"]] = value

    # The page's calls, as the bridge script posts them.
    def post_call(self, cmd, args=None, source=ORIGIN + "/index.html"):
        ident = self.next_id
        self.next_id += 1
        self.ask(op="post", source=source,
                 message={"kind": "invoke", "id": ident, "cmd": cmd, "args": args or {}})
        return ident

    def answer(self, ident, timeout=180):
        deadline = time.time() + timeout
        while ident not in self.answers:
            if time.time() > deadline:
                raise TimeoutError(f"waited {timeout} s for the answer to call {ident}")
            self.read_messages(1000)
        return self.answers[ident]

    def invoke(self, cmd, args=None):
        answer = self.answer(self.post_call(cmd, args))
        if not answer["ok"]:
            raise RuntimeError(f"{cmd} was rejected: {json.dumps(answer['value'])}")
        return answer["value"]

    def window(self):
        return self.ask(op="window")

    def send(self, msg, wparam=0, lparam=0):
        return self.ask(op="send_message", msg=msg, wparam=wparam, lparam=lparam)

    def tray(self, mouse):
        self.send(WM_QN_TRAY, 1, mouse)

    def quit(self):
        # The program may end before the fake's reply to this very message goes out.
        try:
            self.post_call("desktop_quit_app")
        except (RuntimeError, OSError):
            pass
        return self.wait_exit()

    def wait_exit(self, timeout=180):
        try:
            return self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            return None

    def stop(self):
        if self.socket:
            self.socket.close()
        if self.process.poll() is None:
            self.process.terminate()
            self.process.wait(30)
        self.stderr.close()


def inside_bands(app, win):
    """The webview's bounds when they leave equal bands on every side, else None."""
    b = app.ask(op="state")["bounds"]
    band = b["left"]
    if band > 0 and b["top"] == band and b["right"] == win["width"] - band and b["bottom"] == win["height"] - band:
        return b
    return None


PAGE_ASSETS = [(ORIGIN + "/index.html", 200), (ORIGIN + "/styles.css", 200), (ORIGIN + "/app.js", 200)]


def page_loaded(app):
    state = app.ask(op="state")
    navigations = state["navigations"]
    return navigations and navigations[-1]["loaded"]


def check_page_served(app, what):
    app.connect()
    loaded = wait_for("the page to load", lambda: page_loaded(app))
    check([(r["uri"], r["status"]) for r in loaded] == PAGE_ASSETS, f"{what} ({loaded})")


def first_run(service_log, wgsim_state):
    app = App("first")
    try:
        check_page_served(app, "the page, its style sheet and its script are served from the app's origin")
        win = wait_for("the window to be shown", lambda: (lambda w: w if w["visible"] else None)(app.window()))
        check((win["width"], win["height"]) == (1520, 980), f"window main is 1520 x 980 ({win})")
        check((win["x"], win["y"]) == ((SCREEN[0] - 1520) // 2, (SCREEN[1] - 980) // 2), "window main is centred")
        check(app.ask(op="state")["nonClientRegionSupport"] is True,
              "with a runtime that supports it, the page's drag region is the runtime's to handle")
        bounds = inside_bands(app, win)
        check(bounds is not None, f"the webview leaves resize bands of the frame's width to the window ({app.ask(op='state')['bounds']})")
        screenshot("win-01-start.png")

        # Maximised: the client area is the screen's work area (here the whole screen), the webview
        # fills it; restoring gives the size and place back.
        app.send(WM_SYSCOMMAND, SC_MAXIMIZE)
        wait_for("the window to maximise", lambda: app.window()["zoomed"])
        full = {"left": 0, "top": 0, "right": SCREEN[0], "bottom": SCREEN[1]}
        wait_for("the webview to fill the maximised window", lambda: app.ask(op="state")["bounds"] == full)
        check(True, "maximised, the webview fills the work area without bands")
        screenshot("win-01-maximised.png")
        app.send(WM_SYSCOMMAND, SC_RESTORE)
        restored = wait_for("the window to be restored", lambda: (lambda w: w if not w["zoomed"] else None)(app.window()))
        check((restored["x"], restored["y"], restored["width"], restored["height"]) == (win["x"], win["y"], win["width"], win["height"]),
              f"restoring gives back the earlier size and place ({restored})")
        check(app.ask(op="state")["bounds"] == bounds, "restored, the bands are back")

        # The page's start-up calls, in its order.
        app.invoke("bootstrap_state")
        auth = app.invoke("desktop_get_auth")
        check(auth["loggedIn"] is False, "not signed in at the first start")
        catalogue = app.invoke("desktop_get_public_bootstrap")
        install = app.invoke("desktop_get_wireguard_install_status")
        check(install.get("installed") is True, f"WireGuard (the simulator) is found ({install})")
        app.invoke("vpn_get_status")

        # Only the app's own origin reaches the commands.
        refused = app.post_call("desktop_get_auth", source="https://evil.example/")
        check(app.ask(op="navigate", uri="https://example.invalid/")["cancelled"],
              "navigation away from the app is cancelled")
        check(app.ask(op="new_window", uri="https://example.invalid/")["handled"],
              "a new window is refused in the webview")
        opened = os.environ["QN_E2E_OPENED"]
        wait_for("the system's browser to be asked", lambda: os.path.exists(opened))
        check(open(opened).read().split() == ["https://example.invalid/"],
              "the address of a new window goes to the system's browser")

        auth = app.invoke("desktop_login", {"request": {"email": EMAIL, "password": PASSWORD}})
        check(auth["loggedIn"] is True and auth["user"]["email"] == EMAIL, "desktop_login signs in")
        check(refused not in app.answers, "a call from another origin is never answered")

        node = catalogue["nodes"][0]
        status = app.invoke("vpn_connect", {"request": {"nodeId": node["id"], "displayName": node["displayName"]}})
        check(status["phase"] == "connected", f"vpn_connect connects ({status['phase']}: {status.get('lastError')})")
        tunnel = (status.get("activeTunnel") or {}).get("tunnelName")
        services = os.path.join(wgsim_state, "services")
        check(os.path.isdir(services) and len(os.listdir(services)) == 1, "one tunnel service is installed")
        app.read_messages(0)
        check([e["event"] for e in app.events] == ["vpn://status"] and app.events[0]["payload"]["phase"] == "connected",
              "one vpn://status event with phase connected")

        # As the page does after a connect: hide to the tray.
        check(app.invoke("desktop_hide_window") is None, "desktop_hide_window answers null")
        wait_for("the window to hide", lambda: not app.window()["visible"])
        check(True, "the window hides after the connect")
        screenshot("win-02-hidden.png")

        app.tray(WM_RBUTTONUP)
        app.tray(WM_MBUTTONUP)
        check(not app.window()["visible"], "right and middle clicks on the tray icon leave the window hidden")
        app.tray(WM_LBUTTONUP)
        win = wait_for("the window to come back", lambda: (lambda w: w if w["visible"] else None)(app.window()))
        check(win["visible"] and not win["iconic"], "a left click on the tray icon shows the window, not minimised")

        status = app.invoke("vpn_disconnect", {"request": {"tunnelName": tunnel}})
        check(status["phase"] == "idle", f"vpn_disconnect disconnects ({status['phase']})")
        check(os.listdir(services) == [], "the tunnel service is removed")
        app.read_messages(0)
        check(len(app.events) == 2 and app.events[1]["payload"]["phase"] == "idle",
              "a second vpn://status event after the disconnect")

        # A close request hides the window; the program goes on.
        app.send(WM_CLOSE)
        wait_for("the window to hide after a close request", lambda: not app.window()["visible"])
        check(app.invoke("vpn_get_status")["phase"] == "idle" and app.process.poll() is None,
              "after a close request the window is hidden and the program still answers")
        app.tray(WM_LBUTTONUP)
        wait_for("the window to come back after a close", lambda: app.window()["visible"])
        check(True, "the tray icon brings the window back after a close")

        errors = app.ask(op="errors")["errors"]
        check(errors == [], f"the fake runtime saw no misuse ({errors})")
        code = app.quit()
        check(code == 0, f"desktop_quit_app ends the program with exit code 0 (got {code})")
    finally:
        app.stop()


def xdotool(*args):
    subprocess.run(["xdotool", *args], check=True)


def second_run():
    # An older runtime, without non-client region support: the bridge's drag message moves the window.
    app = App("second", {"QN_FAKE_WEBVIEW2_NO_SETTINGS9": "1"})
    try:
        app.connect()
        wait_for("the page to load", lambda: page_loaded(app))
        check(app.invoke("desktop_get_auth")["loggedIn"] is True, "a restart signs in from the stored session")
        before = wait_for("the window to be shown", lambda: (lambda w: w if w["visible"] else None)(app.window()))
        x, y = before["x"] + 300, before["y"] + 20
        xdotool("mousemove", "--sync", str(x), str(y))
        xdotool("mousedown", "1")
        app.ask(op="post", message={"kind": "drag"})
        for step in range(1, 9):
            xdotool("mousemove", "--sync", str(x - 10 * step), str(y + 5 * step))
            time.sleep(0.05)
        xdotool("mouseup", "1")
        moved = wait_for("the window to move", lambda: (lambda w: w if (w["x"], w["y"]) != (before["x"], before["y"]) else None)(app.window()))
        check(bool(moved), f"a press in the page's drag region moves the window ({before['x']},{before['y']} -> {moved['x']},{moved['y']})")

        # The resize bands, with the runtime's child window over the page: the right edge widens
        # the window; the bottom-right corner cannot make it smaller than 1280 x 820. (Wine's own
        # sizing loop stops a left edge one pixel short of the minimum: not the corner used here.)
        drag(moved["x"] + moved["width"] - 2, moved["y"] + moved["height"] // 2, 120, 0)
        wider = wait_for("the window to widen", lambda: (lambda w: w if w["width"] > 1520 else None)(app.window()))
        check(wider["height"] == 980 and wider["x"] == moved["x"],
              f"dragging the right band widens the window ({wider['width']} x {wider['height']})")
        drag(wider["x"] + wider["width"] - 2, wider["y"] + wider["height"] - 2, -600, -400)
        small = wait_for("the window to shrink", lambda: (lambda w: w if w["width"] < wider["width"] else None)(app.window()))
        check((small["width"], small["height"]) == (1280, 820),
              f"dragging the bottom-right corner stops at the minimum 1280 x 820 ({small['width']} x {small['height']})")
        check(app.quit() == 0, "the second run also quits with exit code 0")
    finally:
        app.stop()


def drag(x, y, dx, dy, steps=8):
    """Presses the primary button at (x, y) and moves it by (dx, dy) before releasing it."""
    xdotool("mousemove", "--sync", str(x), str(y))
    xdotool("mousedown", "1")
    for step in range(1, steps + 1):
        xdotool("mousemove", "--sync", str(x + dx * step // steps), str(y + dy * step // steps))
        time.sleep(0.05)
    xdotool("mouseup", "1")


DESKTOP_KEY = r"HKCU\Control Panel\Desktop"


def dpi_run(dpi):
    """At 150 % the window's logical 1520 x 980 are 2280 x 1470 pixels, the webview's bounds follow;
    at 200 % (1280 x 800 logical) it starts as large as the work area, and the Win32 shell's suite
    checks its start rectangle and minimum tracking size there."""
    subprocess.run([WINE_RUN, "reg", "add", DESKTOP_KEY, "/v", "LogPixels", "/t", "REG_DWORD", "/d", str(dpi), "/f"],
                   check=True, stdout=subprocess.DEVNULL)
    app = App(f"dpi{dpi}")
    try:
        app.connect()
        wait_for("the page to load", lambda: page_loaded(app))
        win = wait_for("the window to be shown", lambda: (lambda w: w if w["visible"] else None)(app.window()))
        size = {144: (2280, 1470), 192: SCREEN}[dpi]
        check((win["width"], win["height"]) == size, f"at {dpi} DPI window main is {size[0]} x {size[1]} ({win})")
        check((win["x"], win["y"]) == ((SCREEN[0] - size[0]) // 2, (SCREEN[1] - size[1]) // 2), "and centred")
        bounds = wait_for("the webview's bounds", lambda: inside_bands(app, win))
        check(bounds["left"] > 0, f"at {dpi} DPI the webview follows the window inside its bands ({bounds})")
        screenshot(f"win-04-dpi{dpi}.png")
        check(app.quit() == 0, f"the {dpi} DPI run quits with exit code 0")
        suite = os.environ.get("QN_E2E_SHELL_TEST")
        if dpi == 192 and suite:
            name = "Win32Shell.StartRectangleAndMinimumTrackingSizeFitTheWorkAreaAtItsDpi"
            ran = subprocess.run([WINE_RUN, suite, f"--gtest_filter={name}"], capture_output=True, text=True)
            with open(os.path.join(ARTIFACTS, "shell-test-dpi192.log"), "w") as log:
                log.write(ran.stdout + ran.stderr)
            check(ran.returncode == 0 and "[       OK ] " + name in ran.stdout,
                  f"at 200 % on 2560 x 1600 the start rectangle and the minimum tracking size are the work area's"
                  f" (see shell-test-dpi192.log)")
    finally:
        app.stop()
        subprocess.run([WINE_RUN, "reg", "delete", DESKTOP_KEY, "/v", "LogPixels", "/f"],
                       check=False, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def shipped_run():
    # The build users get, without test hooks: it serves its page and quits like the test build.
    app = App("shipped")
    try:
        check_page_served(app, "the shipped build serves its page, style sheet and script")
        check(app.invoke("desktop_get_auth")["loggedIn"] is False, "the shipped build answers the page's calls")
        check(app.quit() == 0, "the shipped build quits with exit code 0")
    finally:
        app.stop()


def dismiss_message_box(app, timeout=180):
    """Presses Enter in the application's message box, as a user would; found by its title among
    the windows on the screen. False when the application ended without showing one."""
    def box():
        if app.process.poll() is not None:
            return "ended"
        found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^QuenliVPN$"],
                               capture_output=True, text=True).stdout.split()
        return found[0] if found else None
    window = wait_for("the application's message box", box, timeout)
    if window == "ended":
        return False
    screenshot("win-05-no-runtime.png")
    xdotool("windowfocus", "--sync", window)
    xdotool("key", "Return")
    return True


def missing_runtime(env):
    app = App("missing", env)
    try:
        shown = dismiss_message_box(app)
        code = app.wait_exit(90)
    finally:
        app.stop()
    stderr = open(app.stderr_path, errors="replace").read()
    expected = ("Failed to setup app: the WebView2 runtime is not installed: install the Microsoft Edge "
                "WebView2 Runtime and start the program again (it is available at "
                "https://developer.microsoft.com/microsoft-edge/webview2/)")
    check(shown, "without a runtime a message box says so until the user dismisses it")
    check(code == 101 and expected in stderr, f"without a runtime: exit code 101 and its text (got {code}: {stderr[-300:]!r})")


def main():
    os.makedirs(ARTIFACTS, exist_ok=True)
    stage = os.environ.get("QN_E2E_STAGE", "all")
    steps = []
    if stage in ("all", "runs"):
        steps += [lambda: first_run(os.environ["QN_E2E_SERVICE_LOG"], os.environ["QN_E2E_WGSIM_STATE"]),
                  second_run, lambda: dpi_run(144), lambda: dpi_run(192)]
    if stage == "shipped":
        steps.append(shipped_run)
    if stage in ("all", "missing"):
        steps.append(lambda: missing_runtime({}))
    return checks.run(steps, lambda: screenshot("win-failure.png"))


if __name__ == "__main__":
    sys.exit(main())
