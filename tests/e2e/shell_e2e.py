#!/usr/bin/python3
"""End-to-end run of the desktop application under Xvfb, driven as a user would.

The application (a build with the test hooks), its real page and bridge, the controller, the
service double and the WireGuard simulator run together; scripts/test.d/shell.sh prepares the
display, the tray host, the throw-away home and the service. Mouse and keyboard go through
xdotool; the test control channel only reads the window's state, reads the page and sends the
close request a window manager would send. Screenshots land in the artefacts folder.
"""

import json
import os
import subprocess
import sys
import time

import checks
from checks import check, poll

APP = sys.argv[1]
ARTIFACTS = sys.argv[2]
HOME = os.environ["HOME"]
EMAIL = "demo@quenli.test"
PASSWORD = "demo-pass-123"

# Limits of the waits below: far above what a slow, busy machine needs (an AddressSanitizer build
# of the application and its webview starting next to other work), so only a fault reaches them.
ANSWER_SECONDS = 60
STATE_SECONDS = 60
START_SECONDS = 120


class App:
    def __init__(self, tag, **extra_env):
        self.tag = tag
        self.control = os.path.join(HOME, f"control-{tag}")
        self.reply = os.path.join(HOME, f"reply-{tag}")
        os.mkfifo(self.control)
        open(self.reply, "w").close()
        env = dict(os.environ, QN_SHELL_TEST_CONTROL=self.control, QN_SHELL_TEST_REPLY=self.reply, **extra_env)
        self.stderr = open(os.path.join(ARTIFACTS, f"app-{tag}.stderr"), "w")
        self.process = subprocess.Popen([APP], env=env, stdout=self.stderr, stderr=self.stderr)
        self.fifo = os.open(self.control, os.O_RDWR)
        self.next_id = 1

    def ask(self, command, timeout=ANSWER_SECONDS):
        ident = str(self.next_id)
        self.next_id += 1
        os.write(self.fifo, f"{ident} {command}\n".encode())
        deadline = time.time() + timeout
        while time.time() < deadline:
            with open(self.reply) as replies:
                for line in replies:
                    # A line without its end is still being written: read again on the next round.
                    head, _, body = line.partition(" ")
                    if head == ident and line.endswith("\n"):
                        return json.loads(body)
            if self.process.poll() is not None:
                raise RuntimeError(f"the application ended ({self.process.returncode})")
            time.sleep(0.05)
        raise TimeoutError(f"no answer to the control command {command!r} within {timeout} s")

    def js(self, body):
        answer = self.ask("eval " + body.replace("\n", " "))
        if not answer.get("ok"):
            raise RuntimeError(f"page script failed: {answer.get('error')}")
        return answer.get("value")

    def window(self):
        return self.ask("window")

    def until(self, predicate, timeout=STATE_SECONDS):
        """Whether the predicate came true within the time (polled; its errors count as not yet)."""
        return settled(predicate, timeout) is not None

    def wait_for(self, what, predicate, timeout=STATE_SECONDS):
        return self.until(predicate, timeout) or check(False, f"{what} (not within {timeout} s)")

    def element_centre(self, selector):
        # Waited for: the page may be drawing, or loading again, when the step begins.
        rect = settled(lambda: self.js(
            "const e = document.querySelector(%s); if (!e) return null;"
            " const r = e.getBoundingClientRect(); return [r.left + r.width / 2, r.top + r.height / 2];"
            % json.dumps(selector)
        ), STATE_SECONDS)
        if rect is None:
            shown = self.js("return document.querySelector('#app').innerText.slice(0, 200)")
            raise RuntimeError(f"no element {selector} within {STATE_SECONDS} s (the page shows {shown!r})")
        win = self.window()
        return int(win["x"] + rect[0]), int(win["y"] + rect[1])

    def click(self, selector):
        x, y = self.element_centre(selector)
        xdotool("mousemove", "--sync", str(x), str(y))
        xdotool("click", "1")

    def type_into(self, selector, text):
        # Keys go to the field once it has the focus: the first press after the window was
        # moved may only give the window the focus.
        field = "document.querySelector(%s)" % json.dumps(selector)
        for _ in range(3):
            self.click(selector)
            if settled(lambda: self.js(f"return document.activeElement === {field}"), 30):
                break
        xdotool("type", "--delay", "15", text)
        # Typed once, read back whole: no keystroke lost (a busy machine may only delay them).
        value = settled(lambda: (lambda v: v if v == text else None)(self.js(f"return {field}.value")), 60)
        check(value == text, f"every keystroke typed into {selector} arrives, in order")

    def wait_exit(self, timeout=STATE_SECONDS):
        try:
            return self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            return None

    def stop(self):
        # Stopped by an error on its way out: the window as the error found it, before it goes.
        if sys.exc_info()[0] is not None and self.process.poll() is None:
            screenshot(f"failure-{self.tag}.png")
        if self.process.poll() is None:
            self.process.terminate()
            self.process.wait(STATE_SECONDS)
        os.close(self.fifo)


def xdotool(*args):
    subprocess.run(["xdotool", *args], check=True)


def settled(predicate, timeout):
    """The predicate's first true value within the time, else None."""
    return poll(predicate, timeout, ignored=(RuntimeError, TimeoutError))


def painted(app):
    # The page's finite animations run out, then two animation frames and a moment for the
    # compositor, so the screenshot shows this state.
    try:
        app.js("await Promise.all(document.getAnimations()"
               ".filter((a) => a.effect?.getComputedTiming().endTime !== Infinity)"
               ".map((a) => a.finished.catch(() => undefined)));"
               " await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))); return true")
    except (RuntimeError, TimeoutError):
        pass
    time.sleep(0.5)


def screenshot(name):
    subprocess.run(["/usr/bin/import", "-window", "root", os.path.join(ARTIFACTS, name)], check=False)


def tray_click(app, button):
    tray = app.ask("tray")
    xdotool("mousemove", "--sync", str(tray["x"] + tray["width"] // 2), str(tray["y"] + tray["height"] // 2))
    xdotool("click", str(button))
    time.sleep(0.6)


def page_text(app):
    return app.js("return document.querySelector('#app').innerText")


def phase_chip(app):
    return app.js("return document.querySelector('.window-chrome-center') ? document.querySelector('.window-chrome-center').innerText : ''")


def quit_by_button(app, what):
    app.click('[data-window-action="quit"]')
    code = app.wait_exit()
    check(code == 0, f"{what} (got {code})")


# The edit menu of a text field as the C locale labels it: GTK's undo and redo, WebKit's own
# cut, copy, paste and select all.
EDIT_MENU = ["_Undo", "_Redo", "-", "Cu_t", "_Copy", "_Paste", "-", "Select _All"]


def right_click(app, selector):
    """Right-clicks the element; the control channel's view of the popup menu after WebKit asked
    the shell for it."""
    before = app.ask("menu")["requests"]
    x, y = app.element_centre(selector)
    xdotool("mousemove", "--sync", str(x), str(y))
    xdotool("click", "3")
    return settled(lambda: (lambda m: m if m["requests"] > before else None)(app.ask("menu")), STATE_SECONDS)


def edit_menu_shown(app):
    menu = app.ask("menu")
    return [item["label"] for item in menu["items"]] == EDIT_MENU


def edit_menus(app):
    field = "document.querySelector('#loginEmailInput')"
    right_click(app, "#loginEmailInput")
    check(app.until(lambda: edit_menu_shown(app)), "a right click in a text field opens its edit menu")
    painted(app)
    screenshot("01a-edit-menu.png")
    # The first entry, chosen by keyboard: undo takes back the typing, redo brings it again.
    xdotool("key", "Down", "Return")
    check(app.until(lambda: app.js(f"return {field}.value") != EMAIL), "undo in the edit menu takes back the typing")
    right_click(app, "#loginEmailInput")
    app.wait_for("the edit menu opens again", lambda: edit_menu_shown(app))
    xdotool("key", "Down", "Down", "Return")
    check(app.until(lambda: app.js(f"return {field}.value") == EMAIL), "redo in the edit menu restores it")
    right_click(app, "#loginEmailInput")
    app.wait_for("the edit menu opens once more", lambda: edit_menu_shown(app))
    xdotool("key", "Escape")
    check(app.until(lambda: not app.ask("menu")["items"]), "Escape closes the edit menu")
    # The shell answers WebKit's request for a menu on the spot: once the request is counted, a
    # menu it let open would be open.
    menu = right_click(app, ".auth-copy")
    check(menu is not None and not menu["items"], "a right click outside a text field opens no menu")
    painted(app)
    screenshot("01b-no-menu.png")
    xdotool("key", "Escape")


def browser_keys(app):
    """The browser's reload and print keys do nothing: WebKitGTK binds none of them."""
    field = "document.querySelector('#loginEmailInput')"
    app.js("window.__e2eDocument = 'kept'; return true")
    app.click("#loginEmailInput")
    xdotool("key", "F5", "ctrl+r", "ctrl+shift+r", "ctrl+F5", "ctrl+p")
    # Keys arrive in order: the page has every one of them once the last typed one shows.
    xdotool("type", "x")
    app.wait_for("a key typed after the browser keys arrives", lambda: app.js(f"return {field}.value").endswith("x"))
    time.sleep(1.0)
    check(app.js("return window.__e2eDocument") == "kept", "F5, Ctrl+R, Ctrl+Shift+R and Ctrl+F5 do not reload the page")
    check(app.ask("menu")["dialogs"] == 0, "Ctrl+P opens no print dialog")
    xdotool("key", "BackSpace")
    app.wait_for("the typed key is removed again", lambda: app.js(f"return {field}.value") == EMAIL)


def first_run():
    app = App("first")
    try:
        app.wait_for("the page starts in desktop mode", lambda: app.js(
            "return !!window.__HOST__ && !!document.querySelector('#loginButton')"), START_SECONDS)
        win = app.window()
        screen = subprocess.run(["xdotool", "getdisplaygeometry"], capture_output=True, text=True).stdout.split()
        sw, sh = int(screen[0]), int(screen[1])
        check(win["visible"] and win["active"], "window main is visible and focused at start")
        check((win["width"], win["height"]) == (1520, 980), "window main is 1520 x 980")
        check((win["x"], win["y"]) == ((sw - 1520) // 2, (sh - 980) // 2), "window main is centred")
        check(not win["decorated"], "window main has no native frame")
        tray = app.ask("tray")
        check(tray["embedded"] and tray["tooltip"] == "QuenliVPN", "the tray icon is shown with its tooltip")
        check(app.js("return isSecureContext && !!navigator.clipboard"), "the page runs in a secure context")
        app.js("window.__statusEvents = []; window.addEventListener('vpn://status', (e) => window.__statusEvents.push(e.detail));"
               " localStorage.setItem('qn-e2e-marker', 'kept'); return true")
        painted(app)
        screenshot("01-start.png")

        # Moving the frameless window by its title bar.
        before = app.window()
        x, y = app.element_centre(".window-brand")
        xdotool("mousemove", "--sync", str(x), str(y))
        xdotool("mousedown", "1")
        for step in range(1, 9):
            xdotool("mousemove", "--sync", str(x - 10 * step), str(y + 5 * step))
            time.sleep(0.05)
        xdotool("mouseup", "1")
        place = lambda win: (win["x"], win["y"])
        check(app.until(lambda: place(app.window()) != place(before)), "a drag on the title bar moves the window")

        # Sign in.
        app.type_into("#loginEmailInput", EMAIL)
        edit_menus(app)
        browser_keys(app)
        app.type_into("#loginPasswordInput", PASSWORD)
        app.click("#loginButton")
        app.wait_for("signing in shows the connect view", lambda: app.js("return !!document.querySelector('#connectButton')"))
        painted(app)
        screenshot("02-signed-in.png")

        # Connect: the window hides itself to the tray.
        app.click("#connectButton")
        app.wait_for("a connect hides the window", lambda: not app.window()["visible"])
        screenshot("03-connected-hidden.png")
        events = app.js("return window.__statusEvents")
        check(len(events) == 1 and events[0]["phase"] == "connected", "one vpn://status event with phase connected")

        # Right and middle clicks do nothing; a left click brings it back.
        tray_click(app, 3)
        tray_click(app, 2)
        check(not app.window()["visible"], "right and middle clicks on the tray icon leave the window hidden")
        tray_click(app, 1)
        app.wait_for("a left click on the tray icon shows the window", lambda: app.window()["visible"])
        win = app.window()
        check(win["visible"] and not win["iconified"], "the window is back, not minimised")
        app.wait_for("the page shows the connected status", lambda: "已连接" in page_text(app))
        painted(app)
        screenshot("04-back-connected.png")

        # Disconnect.
        app.click("#connectButton")
        app.wait_for("a disconnect returns to idle", lambda: "已连接" not in phase_chip(app))
        events = app.js("return window.__statusEvents")
        check(len(events) == 2 and events[1]["phase"] != "connected", "a second vpn://status event after the disconnect")
        painted(app)
        screenshot("05-disconnected.png")

        # Close request: hidden, alive.
        app.ask("close")
        app.wait_for("a close request hides the window", lambda: not app.window()["visible"])
        time.sleep(0.5)
        check(app.process.poll() is None, "the process keeps running after a close request")
        screenshot("06-closed-to-tray.png")
        tray_click(app, 1)
        app.wait_for("the tray icon brings the window back after a close", lambda: app.window()["visible"])

        quit_by_button(app, "the quit button ends the process with exit code 0")
    finally:
        app.stop()


def second_run():
    app = App("second")
    try:
        app.wait_for("a restart signs in from the stored session", lambda: app.js(
            "return !!document.querySelector('#connectButton')"), START_SECONDS)
        check(app.js("return localStorage.getItem('qn-e2e-marker')") == "kept", "local storage survives a restart")
        painted(app)
        screenshot("07-restarted.png")
        # The page has no way to call a refused built-in; its own commands are never refused.
        refused = app.js("try { await __HOST__.core.invoke('window|start_dragging'); return 'allowed'; }"
                         " catch (e) { return String(e); }")
        check("not allowed" in refused, "a built-in command outside the access list is refused")
        allowed = app.js("return await __HOST__.core.invoke('app|version')")
        check(allowed == "0.1.0", "a built-in command of the access list answers")
        missing = app.js("try { await __HOST__.core.invoke('Vpn_get_status'); return 'ran'; } catch (e) { return e; }")
        check(missing == "Command Vpn_get_status not found", "an unknown command is rejected by the shell")
        # A link opened from a click, as the page's own link buttons do.
        app.js("const b = document.createElement('button'); b.id = 'e2eLink'; b.textContent = 'link';"
               " b.style = 'position:fixed;left:600px;top:400px;width:120px;height:40px;z-index:99999';"
               " b.onclick = () => { window.__linkClicks = (window.__linkClicks || 0) + 1;"
               " window.open('https://example.invalid/', '_blank', 'noopener,noreferrer'); };"
               " document.body.appendChild(b); return true")
        for _ in range(2):  # the first press of a fresh window may only focus it
            app.click("#e2eLink")
            if app.until(lambda: app.js("return window.__linkClicks || 0"), 10):
                break
        # No other content in any frame: a frame of another origin is refused before it loads.
        service_log = os.path.join(HOME, "service.log")
        requests_before = open(service_log).read().count("\n")
        app.js("const f = document.createElement('iframe'); f.src = %s;"
               " document.body.appendChild(f); return true" % json.dumps(os.environ["QN_VPN_API_BASE"] + "/api/public/bootstrap"))
        time.sleep(1.0)
        check(open(service_log).read().count("\n") == requests_before, "a frame of another origin is never loaded")
        app.js("location.href = 'https://example.invalid/'; return true")
        time.sleep(1.5)
        check(app.js("return location.origin") == "qnapp://localhost", "navigation away from the app is refused")
        opened_file = os.path.join(HOME, "opened")
        # The system's browser is started on its own: wait for its note.
        app.until(lambda: os.path.exists(opened_file) and open(opened_file).read().strip())
        opened = open(opened_file).read().split() if os.path.exists(opened_file) else []
        check(opened == ["https://example.invalid/"], f"a page that the app opens goes to the system's browser ({opened})")
        quit_by_button(app, "the second run also quits with exit code 0")
    finally:
        app.stop()


# The views compared between rendering with and without accelerated compositing, and the share
# of the window's pixels that may differ by more than the colour tolerance (the soft edges of
# blurred glass come out a shade apart).
MODE_VIEWS = ["sign-in", "notice", "connected", "recharge", "settings"]
COLOUR_TOLERANCE = "3%"
DIFFERING_SHARE = 0.002
# The overlay scroll bar at the right edge shows for a while after a load or a pointer move, in
# either mode: left out of the comparison.
SCROLL_BAR_WIDTH = 12


def window_shot(app, name):
    """The window's picture once it holds still: a busy machine may draw a view in stages, and
    the overlay scroll bar fades out after the pointer moved."""
    xdotool("mousemove", "--sync", "0", "0")  # no hover state in the picture
    painted(app)
    win = app.window()
    size = f"{win['width']}x{win['height']}"

    def grab():
        shot = subprocess.run(["/usr/bin/import", "-window", "root", "png:-"], capture_output=True, check=True).stdout
        return subprocess.run(["/usr/bin/convert", "png:-", "-crop", f"{size}+{win['x']}+{win['y']}", "+repage",
                               "-depth", "8", "rgb:-"], input=shot, capture_output=True, check=True).stdout

    last = grab()
    for _ in range(20):
        time.sleep(0.3)
        pixels = grab()
        if pixels == last:
            break
        last = pixels
    path = os.path.join(ARTIFACTS, name)
    subprocess.run(["/usr/bin/convert", "-size", size, "-depth", "8", "rgb:-", path], input=last, check=True)
    return path


# A controlled clock for the page: timers set while it is held wait, in order, until it is released.
HOLD_PAGE_TIMERS = """
window.__heldTimers = []; window.__realSetTimeout = window.setTimeout;
window.setTimeout = (run, delay, ...args) => { window.__heldTimers.push(() => run(...args)); return 0; };
return true"""
RELEASE_PAGE_TIMERS = """
window.setTimeout = window.__realSetTimeout;
for (const run of window.__heldTimers.splice(0)) run();
return true"""


def no_toast(app):
    return app.js("return !document.querySelector('.toast')")


def render_views(mode):
    """Screenshots of the compared views in one rendering mode, from a first start (signed out)."""
    app = App(f"mode-{mode}", QN_SHELL_TEST_RENDERING=mode, XDG_DATA_HOME=os.path.join(HOME, f"mode-{mode}"))
    shots = {}
    try:
        app.wait_for(f"{mode}: the sign-in page", lambda: app.js("return !!document.querySelector('#loginButton')"))
        shots["sign-in"] = window_shot(app, f"mode-{mode}-sign-in.png")
        # The page's clock stands still while the notice is photographed, so it is up in the
        # picture however slowly a busy machine draws and grabs the screen.
        app.js(HOLD_PAGE_TIMERS)
        app.click("#loginButton")  # empty fields: an error notice
        app.wait_for(f"{mode}: a notice", lambda: not no_toast(app))
        shots["notice"] = window_shot(app, f"mode-{mode}-notice.png")
        check(not no_toast(app), f"{mode}: the notice is still up after its picture")
        app.js(RELEASE_PAGE_TIMERS)
        app.wait_for(f"{mode}: the notice goes", lambda: no_toast(app))
        app.type_into("#loginEmailInput", EMAIL)
        app.type_into("#loginPasswordInput", PASSWORD)
        app.click("#loginButton")
        app.wait_for(f"{mode}: signing in shows the connect view", lambda: app.js("return !!document.querySelector('#connectButton')"))
        app.click("#connectButton")
        app.wait_for(f"{mode}: a connect hides the window", lambda: not app.window()["visible"], timeout=30)
        tray_click(app, 1)
        app.wait_for(f"{mode}: the window is back connected", lambda: app.window()["visible"] and "已连接" in page_text(app))
        app.wait_for(f"{mode}: the notices go", lambda: no_toast(app))
        shots["connected"] = window_shot(app, f"mode-{mode}-connected.png")
        app.click('[data-view="recharge"]')
        app.wait_for(f"{mode}: the recharge view", lambda: app.js("return !!document.querySelector('[data-view=\"recharge\"].is-active')"))
        shots["recharge"] = window_shot(app, f"mode-{mode}-recharge.png")
        app.click('[data-view="settings"]')
        app.wait_for(f"{mode}: the settings view", lambda: app.js("return !!document.querySelector('[data-view=\"settings\"].is-active')"))
        shots["settings"] = window_shot(app, f"mode-{mode}-settings.png")
        app.click('[data-view="connect"]')
        app.wait_for(f"{mode}: the connect view", lambda: app.js("return !!document.querySelector('#connectButton')"))
        app.click("#connectButton")
        app.wait_for(f"{mode}: a disconnect", lambda: "已连接" not in phase_chip(app), timeout=30)
        quit_by_button(app, f"{mode}: the quit button ends the process with exit code 0")
    finally:
        app.stop()
    return shots


def rendering_modes():
    reference, other = render_views("always"), render_views("never")
    for view in MODE_VIEWS:
        if view not in reference or view not in other:
            check(False, f"the {view} view was shown in both rendering modes")
            continue
        size = subprocess.run(["/usr/bin/identify", "-format", "%w %h", reference[view]], capture_output=True, text=True).stdout.split()
        width, height = int(size[0]) - SCROLL_BAR_WIDTH, int(size[1])
        total = width * height
        area = f"[{width}x{height}+0+0]"
        compared = subprocess.run(["/usr/bin/compare", "-metric", "AE", "-fuzz", COLOUR_TOLERANCE, reference[view] + area,
                                   other[view] + area, "null:"], capture_output=True, text=True)
        try:
            differing = int(float(compared.stderr.split()[0]))
        except (IndexError, ValueError):
            differing = total
        check(differing <= DIFFERING_SHARE * total,
              f"the {view} view looks the same with and without compositing"
              f" ({differing} of {total} pixels differ by more than {COLOUR_TOLERANCE})")


def main():
    os.makedirs(ARTIFACTS, exist_ok=True)
    return checks.run([first_run, second_run, rendering_modes], lambda: screenshot("failure.png"))


if __name__ == "__main__":
    sys.exit(main())
