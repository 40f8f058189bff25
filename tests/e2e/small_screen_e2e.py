#!/usr/bin/python3
"""The Linux window on a laptop's small screen, under Xvfb: 1366 x 768, no window manager.

scripts/test.d/shell.sh runs this on a display of its own of that size, with an XEmbed tray host,
after the other end-to-end steps (same home and service double). The window starts at the work
area's size instead of 1520 x 980, its minimum is no larger than the work area, and a window
moved off the screen while hidden comes back onto it when the tray icon is clicked.

    small_screen_e2e.py APP ARTIFACTS
"""

import subprocess
import sys

import checks
import shell_e2e as e2e
from checks import check
from shell_e2e import App, screenshot, xdotool

SCREEN = (1366, 768)


def normal_hints(xid):
    """The window's minimum size as it tells the X server ((width, height), or None)."""
    text = subprocess.run(["xprop", "-id", str(xid), "WM_NORMAL_HINTS"], capture_output=True, text=True).stdout
    for line in text.splitlines():
        if "minimum size:" in line:
            width, _, height = line.split("minimum size:")[1].strip().partition(" by ")
            return int(width), int(height)
    return None


def small_screen():
    app = App("small")
    try:
        app.wait_for("the page starts", lambda: app.js("return !!document.querySelector('.window-brand')"),
                     e2e.START_SECONDS)
        win = app.window()
        check((win["width"], win["height"]) == SCREEN and (win["x"], win["y"]) == (0, 0),
              f"on a 1366 x 768 screen the window starts as large as the work area, on it ({win})")
        check(normal_hints(win["xid"]) == (1280, 768),
              f"its minimum is 1280 wide and no taller than the work area ({normal_hints(win['xid'])})")
        e2e.painted(app)
        screenshot("30-small-screen.png")

        # Hidden, then moved off the screen (as a monitor unplugged would leave it): a click on
        # the tray icon brings it back onto the screen.
        app.ask("close")
        app.wait_for("the window to hide", lambda: not app.window()["visible"])
        xdotool("windowmove", "--sync", str(win["xid"]), "4000", "3000")
        e2e.tray_click(app, 1)
        app.wait_for("the window to come back", lambda: app.window()["visible"])
        back = app.window()
        check((back["x"], back["y"], back["width"], back["height"]) == (0, 0) + SCREEN,
              f"shown again, the window is back on the screen ({back})")
        e2e.painted(app)
        screenshot("31-small-screen-back.png")
        e2e.quit_by_button(app, "the small-screen window quits with exit code 0")
    finally:
        app.stop()


def main():
    return checks.run([small_screen], lambda: screenshot("small-screen-failure.png"))


if __name__ == "__main__":
    sys.exit(main())
