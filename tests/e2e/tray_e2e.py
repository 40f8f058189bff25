#!/usr/bin/python3
"""The notification-area icon and the window's way back on each kind of Linux desktop, under Xvfb.

scripts/test.d/shell.sh runs this after shell_e2e.py, on the same display, home and service
double, with its XEmbed tray host stopped. First with no window manager and no compositor (the
window as it always was); then with a compositing window manager of its own (one that minimises
windows and lets them draw their own shadow; on a session bus of its own, its output in the
artifacts) over a light desktop window: with no tray at all;
with a desktop's StatusNotifierWatcher (tools/tray_watcher) on a session bus of the test's own,
then with the XEmbed tray host as the fallback when that watcher goes; and for the window's drop
shadow. Helpers that it starts it also stops, by their process.
"""

import contextlib
import json
import os
import select
import signal
import subprocess
import sys
import time

import checks
import shell_e2e as e2e
import xscreen
from checks import check
from shell_e2e import App, screenshot, xdotool

BUILD = sys.argv[3]
WATCHER = os.path.join(BUILD, "tools", "tray_watcher", "tray-watcher")
BUS_CONFIG = os.path.join(os.path.dirname(os.path.abspath(__file__)), "session-bus.conf")
HOME = os.environ["HOME"]
# Two seconds to settle, with a wide margin for a slow machine.
SETTLE_WAIT = 30
# A helper's start, as long as the run's others get (Xvfb, the service double): a minute.
START_WAIT = 60

helpers = []


def start(args, **kwargs):
    process = subprocess.Popen(args, **kwargs)
    helpers.append(process)
    return process


def stop(process):
    if process.poll() is None:
        process.terminate()
        try:
            process.wait(10)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()
    if process in helpers:
        helpers.remove(process)


def wait_until(what, predicate, timeout=20):
    if checks.poll(predicate, timeout) is None:
        raise TimeoutError(what)
    return True


def window_manager(name, *args):
    """The window manager on a session bus of the test's own, where nothing starts on demand: none
    of the run's environment (no bus, so D-Bus's autolaunch, or the caller's bus and what starts
    on it) can hold its start. Its output goes to artifacts/e2e/<name>.log."""
    bus = SessionBus()
    log_name = f"{name}.log"
    manager = start([name, *args], env=bus.env(), stdout=open(os.path.join(e2e.ARTIFACTS, log_name), "w"),
                    stderr=subprocess.STDOUT)

    def managing():
        if manager.poll() is not None:
            raise RuntimeError(f"{name} ended with exit code {manager.returncode} (see artifacts/e2e/{log_name})")
        # A manager runs once it has taken the root window's supporting-WM check.
        return b"window id" in subprocess.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"],
                                              capture_output=True).stdout

    wait_until(f"{name} to manage the screen (see artifacts/e2e/{log_name})", managing, START_WAIT)
    return manager


class SessionBus:
    """A dbus-daemon of the test's own: nothing on it starts on demand."""

    def __init__(self):
        read_end, write_end = os.pipe()
        self.process = start(["dbus-daemon", "--config-file", BUS_CONFIG, "--nofork",
                              f"--print-address={write_end}"], pass_fds=(write_end,),
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_end)
        ready, _, _ = select.select([read_end], [], [], START_WAIT)
        if not ready:
            raise TimeoutError("the session bus to print its address")
        self.address = os.read(read_end, 4096).decode().strip()
        os.close(read_end)

    def env(self):
        return dict(os.environ, DBUS_SESSION_BUS_ADDRESS=self.address)


class Watcher:
    def __init__(self, bus, tag):
        self.log = os.path.join(e2e.ARTIFACTS, f"watcher-{tag}.log")
        self.process = start([WATCHER], env=bus.env(), stdout=open(self.log, "w"),
                             stderr=subprocess.STDOUT)
        wait_until("the watcher to own its name", lambda: "ready" in self.lines(), START_WAIT)

    def lines(self):
        return open(self.log).read().splitlines()

    def registered(self):
        return [line.split(" ", 1)[1] for line in self.lines() if line.startswith("registered ")]


class Env:
    """Runs the application with these environment variables (None removes one)."""

    def __init__(self, **values):
        self.values = values

    def __enter__(self):
        self.saved = {name: os.environ.get(name) for name in self.values}
        for name, value in self.values.items():
            if value is None:
                os.environ.pop(name, None)
            else:
                os.environ[name] = value

    def __exit__(self, *_):
        for name, value in self.saved.items():
            if value is None:
                os.environ.pop(name, None)
            else:
                os.environ[name] = value


NO_BUS = os.path.join(HOME, "no-session-bus")


def item_call(bus, app, method, *args):
    result = subprocess.run(["gdbus", "call", "--session", "--dest", app.ask("tray")["bus_name"],
                             "--object-path", "/StatusNotifierItem", "--method", method, *args],
                            env=bus.env(), capture_output=True, text=True, timeout=20)
    return result.stdout.strip() if result.returncode == 0 else "error: " + result.stderr.strip()


def state(app):
    win = app.window()
    return "hidden" if not win["visible"] else "minimised" if win["iconified"] else "shown"


def bring_back(app):
    xdotool("windowactivate", str(app.window()["xid"]))


def shot(name):
    xscreen.capture(os.path.join(e2e.ARTIFACTS, name))


def signed_in(app):
    """The connect view: from the session that the runs before stored, else through the form."""
    app.wait_for("the page starts", lambda: app.js(
        "return !!document.querySelector('#connectButton') || !!document.querySelector('#loginButton')"))
    if not app.js("return !!document.querySelector('#connectButton')"):
        app.js("for (const [s, v] of [['#loginEmailInput', %s], ['#loginPasswordInput', %s]]) {"
               " const e = document.querySelector(s); e.value = v; e.dispatchEvent(new Event('input', {bubbles: true})); }"
               " document.querySelector('#loginButton').click(); return true" % (json.dumps(e2e.EMAIL), json.dumps(e2e.PASSWORD)))
    app.wait_for("the page shows the connect view", lambda: app.js("return !!document.querySelector('#connectButton')"))


@contextlib.contextmanager
def started_without_bus(tag):
    """The application with no session bus, once its page has started; stopped afterwards."""
    with Env(DBUS_SESSION_BUS_ADDRESS="unix:path=" + NO_BUS):
        app = App(tag)
    try:
        app.wait_for("the page starts", lambda: app.js("return !!document.querySelector('.window-brand')"))
        yield app
    finally:
        app.stop()


def plain_window():
    """No window manager and no compositor: the frameless window is as it always was."""
    with started_without_bus("plain") as app:
        win = app.window()
        check((win["outer_width"], win["outer_height"]) == (win["width"], win["height"]) == (1520, 980)
              and (win["page_x"], win["page_y"]) == (win["x"], win["y"]) and not win["decorated"],
              f"without a compositor the window has no shadow margin and no frame ({win})")
        e2e.painted(app)
        screenshot("20-no-compositor.png")
        e2e.quit_by_button(app, "the plain window quits with exit code 0")


def desktop():
    """A compositing window manager over a light desktop window."""
    manager = window_manager("metacity", "--sm-disable", "--compositor=xrender")
    backdrop = start(["/usr/bin/python3", xscreen.__file__, "backdrop"], stdout=subprocess.PIPE)
    if backdrop.stdout.readline().strip() != b"ready":
        raise RuntimeError("the backdrop did not start")


def no_tray():
    """No session bus and no system tray: putting the window away minimises it."""
    with Env(DBUS_SESSION_BUS_ADDRESS="unix:path=" + NO_BUS):
        app = App("no-tray")
    try:
        signed_in(app)
        tray = app.ask("tray")
        check(tray["notifier"] == "unavailable" and not tray["embedded"] and not tray["available"],
              "without a session bus or a system tray no host shows the icon")

        app.ask("close")
        app.wait_for("a close request minimises the window", lambda: state(app) == "minimised")
        time.sleep(0.5)
        check(app.process.poll() is None and state(app) == "minimised", "the process lives on, minimised")
        shot("21-no-tray-closed.png")
        bring_back(app)
        app.wait_for("the minimised window can be brought back", lambda: state(app) == "shown")

        # A connect puts the window away: minimised too, never hidden for good.
        app.click("#connectButton")
        app.wait_for("a connect minimises the window", lambda: state(app) == "minimised", timeout=30)
        bring_back(app)
        app.wait_for("the window comes back after a connect", lambda: state(app) == "shown")
        app.wait_for("the page shows the connected status", lambda: "已连接" in e2e.page_text(app))
        app.click("#connectButton")
        app.wait_for("a disconnect returns to idle", lambda: "已连接" not in e2e.phase_chip(app), timeout=30)

        app.js("await __HOST__.core.invoke('desktop_hide_window'); return true")
        app.wait_for("the page's hide request minimises the window", lambda: state(app) == "minimised")
        xdotool("windowmap", str(app.window()["xid"]))
        app.wait_for("mapping the window brings it back", lambda: state(app) == "shown")
        e2e.quit_by_button(app, "the window without a tray quits with exit code 0")
    finally:
        app.stop()


def notifier(bus):
    """A desktop's watcher on the session bus: the icon is a StatusNotifierItem."""
    watcher = Watcher(bus, "1")
    with Env(DBUS_SESSION_BUS_ADDRESS=bus.address):
        app = App("notifier")
    try:
        app.wait_for("the item is registered", lambda: app.ask("tray")["notifier"] == "registered")
        tray = app.ask("tray")
        check(watcher.registered() == [tray["bus_name"]] and
              tray["bus_name"] == f"org.kde.StatusNotifierItem-{app.process.pid}-1",
              f"the watcher has the item by its bus name ({watcher.registered()})")
        check(tray["available"] and not tray["embedded"], "the item is the one icon: no XEmbed icon beside it")
        props = item_call(bus, app, "org.freedesktop.DBus.Properties.GetAll", "org.kde.StatusNotifierItem")
        for expected in ("'Category': <'ApplicationStatus'>", "'Id': <'riz.av.azured'>",
                         "'Title': <'QuenliVPN'>", "'Status': <'Active'>", "'ItemIsMenu': <false>",
                         "'IconPixmap': <[(16, 16, [byte ", "'ToolTip': <('', @a(iiay) [], 'QuenliVPN', '')>"):
            check(expected in props, f"the item's properties hold {expected}")
        check("'Menu'" not in props, "the item has no menu")

        app.ask("close")
        app.wait_for("a close request hides the window", lambda: state(app) == "hidden")
        for method, args in (("ContextMenu", ("0", "0")), ("SecondaryActivate", ("0", "0")),
                             ("Scroll", ("1", "vertical"))):
            check(item_call(bus, app, "org.kde.StatusNotifierItem." + method, *args) == "()",
                  f"the item answers {method}")
        time.sleep(0.5)
        check(state(app) == "hidden", "the context menu, middle click and scroll leave the window hidden")
        check(item_call(bus, app, "org.kde.StatusNotifierItem.Activate", "0", "0") == "()", "the item answers Activate")
        app.wait_for("Activate shows the window", lambda: state(app) == "shown")
        e2e.painted(app)
        shot("22-notifier-activated.png")

        # A restarted desktop: the item registers again with the new watcher.
        stop(watcher.process)
        watcher = Watcher(bus, "2")
        app.wait_for("the item registers again with a new watcher",
                     lambda: watcher.registered() == [tray["bus_name"]] and app.ask("tray")["available"])

        # Every tray gone while hidden: the window comes back minimised.
        app.ask("close")
        app.wait_for("a close request hides the window again", lambda: state(app) == "hidden")
        stop(watcher.process)
        app.wait_for("with every tray gone the hidden window comes back minimised",
                     lambda: state(app) == "minimised", timeout=SETTLE_WAIT)
        bring_back(app)
        app.wait_for("the window is brought back", lambda: state(app) == "shown")

        # No watcher, but a system tray: the XEmbed icon stands in.
        trayer = start(["trayer", "--edge", "top", "--align", "right", "--widthtype", "pixel",
                        "--width", "120", "--height", "24"], stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
        app.wait_for("the XEmbed icon stands in while no watcher runs",
                     lambda: app.ask("tray")["embedded"] and app.ask("tray")["available"])
        app.ask("close")
        app.wait_for("a close request hides the window with the XEmbed icon", lambda: state(app) == "hidden")
        e2e.tray_click(app, 1)
        app.wait_for("a left click on the XEmbed icon shows the window", lambda: state(app) == "shown")
        watcher = Watcher(bus, "3")
        app.wait_for("a new watcher takes the item and the XEmbed icon goes",
                     lambda: (lambda t: t["notifier"] == "registered" and not t["embedded"])(app.ask("tray")))
        stop(trayer)
        e2e.quit_by_button(app, "the application with a watcher quits with exit code 0")
    finally:
        app.stop()
        stop(watcher.process)


BACKDROP = (0xC8, 0xCD, 0xD4)


def pixel(path, x, y):
    out = subprocess.run(["convert", path, "-format", "%[fx:int(255*r)],%[fx:int(255*g)],%[fx:int(255*b)]",
                          "-crop", f"1x1+{x}+{y}", "info:"], capture_output=True, text=True).stdout
    return tuple(int(v) for v in out.split(","))


def drop_shadow():
    """A compositing window manager that lets windows draw their own shadow."""
    with started_without_bus("shadow") as app:
        win = app.window()
        margin_x = win["outer_width"] - win["page_width"]
        margin_y = win["outer_height"] - win["page_height"]
        check((win["width"], win["height"]) == (win["page_width"], win["page_height"]) == (1520, 980),
              f"the page keeps the window's size ({win})")
        check(margin_x > 0 and margin_y > 0, f"the window has a transparent margin for its shadow ({win})")
        e2e.painted(app)
        shot = os.path.join(e2e.ARTIFACTS, "23-shadow.png")
        xscreen.capture(shot)
        below = pixel(shot, win["page_x"] + win["page_width"] // 2, win["page_y"] + win["page_height"] + 4)
        far = pixel(shot, win["page_x"] + win["page_width"] // 2, win["page_y"] + win["page_height"] + margin_y + 20)
        check(far == BACKDROP and all(b < f - 8 for b, f in zip(below, far)),
              f"a shadow darkens the backdrop below the window ({below} against {far})")
        # Clicks land where the page is drawn.
        app.js("window.__clicks = []; document.addEventListener('click', (e) => window.__clicks.push([e.clientX, e.clientY]), true); return true")
        win = app.window()
        xdotool("mousemove", "--sync", str(win["page_x"] + 700), str(win["page_y"] + 500))
        xdotool("click", "1")
        app.wait_for("the click reaches the page", lambda: app.js("return window.__clicks.length") > 0)
        check(app.js("return window.__clicks[0]") == [700, 500], "a click lands at its place in the page")
        # The title bar still moves the window, with the shadow along.
        x, y = app.element_centre(".window-brand")
        xdotool("mousemove", "--sync", str(x), str(y))
        xdotool("mousedown", "1")
        for step in range(1, 9):
            xdotool("mousemove", "--sync", str(x + 10 * step), str(y + 5 * step))
            time.sleep(0.05)
        xdotool("mouseup", "1")
        app.wait_for("a drag on the title bar moves the window with its shadow",
                     lambda: (app.window()["page_x"], app.window()["page_y"]) != (win["page_x"], win["page_y"]))
        e2e.quit_by_button(app, "the window with a shadow quits with exit code 0")


def main():
    # Ended by the run's time-out: still stop the helpers.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit("ended by SIGTERM"))
    try:
        return checks.run([plain_window, desktop, no_tray, lambda: notifier(SessionBus()), drop_shadow],
                          lambda: screenshot("tray-failure.png"))
    finally:
        for process in list(helpers):
            stop(process)


if __name__ == "__main__":
    sys.exit(main())
