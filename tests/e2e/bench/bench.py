#!/usr/bin/python3
"""Side-by-side benchmark of the application against a bare GTK + WebKitGTK window and Chromium.

Contenders, all showing the same page in its signed-in view: the application; the application
with the other rendering mode (compositing on or off, whichever the shell does not use), to show
what the shell's choice buys; a bare GTK + WebKitGTK window in the shell's mode, whose stub bridge
replays the application's recorded answers; Chromium in app mode with a fresh profile and software rendering (what WebView2 draws with where
no GPU is usable), the page served from 127.0.0.1 with the same stub bridge; the same Chromium
showing the page without its glows and glass (the ambient layers and every backdrop filter
removed), the baseline of what the page's looks cost.

Per run, each contender alone (the order rotates run by run, so that the machine's changing load
favours none):
- cold start: process start to the page's first frame;
- memory of the whole process tree once the page has settled (its processes idle), from
  /proc/PID/smaps_rollup: PSS (each shared page split among the processes that map it), USS
  (pages of the tree alone) and anonymous memory; for Chromium also its renderers' USS;
- input to paint, read from the X server's frame buffer: a click on a sidebar tab until the
  workspace changes, then (signed out) each typed letter until it shows in the e-mail field, and
  the last letter of a burst typed at a fast typist's pace until the frame that shows it; the
  field's value is read back, so that a lost keystroke shows; last, a scripted sign-in: the
  password typed at that pace and the sign-in button clicked right after its last key, the
  password that the page sent compared with the one typed, so that a key submitted late shows.
Then the application and the bare window together, both settled, alternating batches of 100
calls: a command through the bridge against a bare message answered at once; a run's figure is
the median of its batch means.
QN_BENCH_ONLY, a comma-separated list of the names app, other, bare, chromium and plain, runs those
contenders alone (the round trip needs app and bare).
Prints each run, the medians and the ratios. Run by scripts/bench, which builds what it needs and
prepares the display, home and service.
"""

import http.server
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time

# The end-to-end drivers' shared helpers sit one folder up.
sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from checks import poll  # noqa: E402

APP, BARE, PROBE, PAGE_DIR, RUNS = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4], int(sys.argv[5])
CHROMIUM = os.environ.get("QN_BENCH_CHROMIUM", "/usr/bin/chromium")
BATCH = 100
BATCHES = 10
# A page has settled once its processes have used less than 5 % of a core for a second (the
# composited engine keeps rastering for seconds after the first frame).
SETTLED_CPU_MS = 50
SETTLE_AT_MOST = 30.0
EMAIL = "demo@quenli.test"
PASSWORD = "demo-pass-123"
TYPED = "demoquenlitest"  # letters only: one key each, no modifier
BURST_GAP_MS = 30  # a fast typist's pace
TABS = ["account", "connect", "settings", "connect", "recharge", "connect"]
STARTUP = ["bootstrap_state", "desktop_get_auth", "desktop_get_public_bootstrap",
           "desktop_get_wireguard_install_status", "vpn_get_status", "desktop_get_plans"]
# The same loop in both windows.
ROUND_TRIPS = ("const t = performance.now(); for (let i = 0; i < %d; ++i)"
               " await __HOST__.core.invoke('desktop_get_plans');"
               " return Math.round((performance.now() - t) * 1000 / %d);" % (BATCH, BATCH))
ANSWERS = os.path.join(os.environ["HOME"], "answers.json")
# The application's data once signed in, copied into each application's fresh data folder
# without the webview's own data, so that every start is signed in and none shares a cache.
PROFILE = os.path.join(os.environ["HOME"], "profile")
# The caret blinks on its own: hidden while keys are timed, alike in every contender.
NO_CARET = ("const s = document.createElement('style'); s.textContent = 'input { caret-color: transparent !important; }';"
            " document.head.appendChild(s); return true")
# Notes the password of each sign-in request the page sends.
RECORD_SIGN_IN = ("window.__sentPasswords = []; const real = window.invoke;"
                  " window.invoke = (command, payload) => { if (command === 'desktop_login')"
                  " window.__sentPasswords.push(payload.request.password); return real(command, payload); };"
                  " return true")
OTHER_MODE = {"never": "always", "always": "never", "on-demand": "never"}


NAN = float("nan")


def median_or_nan(values):
    return statistics.median(values) if values else NAN


def now_us():
    return time.monotonic_ns() // 1000


def eventually(predicate, timeout):
    return poll(predicate, timeout, interval=0.02)


def wait_until(what, predicate, timeout=30):
    value = eventually(predicate, timeout)
    if value is None:
        raise TimeoutError(what)
    return value


def read_lines(path, count, timeout=60):
    def ready():
        if os.path.exists(path):
            with open(path) as f:
                # Whole lines only: the writer may be midway through the last one.
                lines = f.read().split("\n")[:-1]
            if len(lines) >= count:
                return lines
        return None
    return wait_until(path, ready, timeout)


# ---- memory -----------------------------------------------------------------------------------

def process_tree(root, marker=None):
    """The process and its descendants; with a marker, also processes whose command line holds it
    (helpers that detached from the tree)."""
    children, marked = {}, set()
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as stat:
                fields = stat.read().rsplit(")", 1)[1].split()
            children.setdefault(int(fields[1]), []).append(int(entry))
            if marker:
                with open(f"/proc/{entry}/cmdline", "rb") as cmdline:
                    if marker.encode() in cmdline.read():
                        marked.add(int(entry))
        except OSError:
            pass
    out, todo = set(), [root, *marked]
    while todo:
        pid = todo.pop()
        if pid not in out:
            out.add(pid)
            todo.extend(children.get(pid, []))
    return out


def tree_cpu_ms(root, marker=None):
    total = 0
    for pid in process_tree(root, marker):
        try:
            with open(f"/proc/{pid}/stat") as stat:
                fields = stat.read().rsplit(")", 1)[1].split()
            total += int(fields[11]) + int(fields[12])
        except (OSError, ValueError, IndexError):
            pass
    return total * 1000 // os.sysconf("SC_CLK_TCK")


def settle(window):
    deadline = time.time() + SETTLE_AT_MOST
    while time.time() < deadline:
        before = tree_cpu_ms(window.process.pid, window.marker)
        time.sleep(1.0)
        if tree_cpu_ms(window.process.pid, window.marker) - before < SETTLED_CPU_MS:
            return


def is_renderer(pid):
    try:
        with open(f"/proc/{pid}/cmdline", "rb") as cmdline:
            return b"--type=renderer" in cmdline.read()
    except OSError:
        return False


def tree_memory_mib(root, marker=None, renderers_only=False):
    """PSS, USS and anonymous memory of the whole tree (or of Chromium's renderers in it), in MiB."""
    pss = uss = anon = 0
    for pid in process_tree(root, marker):
        if renderers_only and not is_renderer(pid):
            continue
        try:
            with open(f"/proc/{pid}/smaps_rollup") as rollup:
                for line in rollup:
                    key, _, rest = line.partition(":")
                    if key == "Pss":
                        pss += int(rest.split()[0])
                    elif key in ("Private_Clean", "Private_Dirty"):
                        uss += int(rest.split()[0])
                    elif key == "Anonymous":
                        anon += int(rest.split()[0])
        except (OSError, ValueError, IndexError):
            pass
    return pss / 1024.0, uss / 1024.0, anon / 1024.0


# ---- input to paint ---------------------------------------------------------------------------

class Probe:
    def __init__(self):
        self.process = subprocess.Popen([PROBE], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)

    def ask(self, line):
        self.process.stdin.write(line + "\n")
        self.process.stdin.flush()
        return int(self.process.stdout.readline())

    def close(self):
        self.process.stdin.close()
        self.process.wait(10)


PROBE_TOOL = None

RECT = ("const e = document.querySelector(%s); if (!e) return null; const r = e.getBoundingClientRect();"
        " return [r.left, r.top, r.width, r.height];")


def screen_rect(window, selector, max_height=None):
    rect = window.eval(RECT % json.dumps(selector))
    if rect is None:
        raise RuntimeError("no element " + selector)
    ox, oy = window.origin()
    x, y, w, h = int(ox + rect[0]), int(oy + rect[1]), int(rect[2]), int(rect[3])
    return x, y, w, min(h, max_height) if max_height else h


def input_to_paint(window):
    """Milliseconds from each tab click and each typed letter to its first frame; from the last
    letter of a burst, typed at a fast typist's pace, to the frame that shows it; whether every
    letter arrived."""
    clicks, keys = [], []
    wx, wy, ww, wh = screen_rect(window, "main.workspace", 240)
    for view in TABS:
        bx, by, bw, bh = screen_rect(window, f'[data-view="{view}"]')
        us = PROBE_TOOL.ask(f"click {wx} {wy} {ww} {wh} {bx + bw // 2} {by + bh // 2}")
        if us >= 0:
            clicks.append(us / 1000.0)
        wait_until("the view " + view, lambda: window.eval(
            "return !!document.querySelector('[data-view=\"%s\"].is-active')" % view), 10)
        time.sleep(0.3)
    window.eval("document.getElementById('logoutButton').click(); return true")
    wait_until("the sign-in form", lambda: window.eval("return !!document.querySelector('#loginEmailInput')"), 10)
    window.eval(NO_CARET)
    fx, fy, fw, fh = screen_rect(window, "#loginEmailInput")
    PROBE_TOOL.ask(f"click {fx} {fy} {fw} {fh} {fx + fw // 2} {fy + fh // 2}")
    wait_until("the field's focus", lambda: window.eval(
        "return document.activeElement && document.activeElement.id === 'loginEmailInput'"), 10)
    time.sleep(0.4)  # the focus ring's transition
    for letter in TYPED:
        us = PROBE_TOOL.ask(f"key {fx} {fy} {fw} {fh} {letter}")
        if us >= 0:
            keys.append(us / 1000.0)
        time.sleep(0.05)
    typed = lambda: window.eval("return document.querySelector('#loginEmailInput').value")
    whole = bool(eventually(lambda: typed() == TYPED, 15))
    window.eval("document.querySelector('#loginEmailInput').value = ''; return true")
    time.sleep(0.5)
    burst = PROBE_TOOL.ask(f"type {fx} {fy} {fw} {fh} {BURST_GAP_MS * 1000} {TYPED}")
    burst = burst / 1000.0 - (len(TYPED) - 1) * BURST_GAP_MS if burst >= 0 else NAN
    whole = whole and bool(eventually(lambda: typed() == TYPED, 15))
    on_time = scripted_sign_in(window)
    return median_or_nan(clicks), median_or_nan(keys), burst, whole, on_time


def scripted_sign_in(window):
    """Whether the sign-in that a typist sends right after the password's last key carries every
    key of it."""
    window.eval(RECORD_SIGN_IN)
    window.eval("document.querySelector('#loginEmailInput').value = %s; return true" % json.dumps(EMAIL))
    px, py, pw, ph = screen_rect(window, "#loginPasswordInput")
    PROBE_TOOL.ask(f"click {px} {py} {pw} {ph} {px + pw // 2} {py + ph // 2}")
    wait_until("the password field's focus", lambda: window.eval(
        "return document.activeElement && document.activeElement.id === 'loginPasswordInput'"), 10)
    time.sleep(0.4)
    bx, by, bw, bh = screen_rect(window, "#loginButton")
    PROBE_TOOL.ask(f"submit {px} {py} {pw} {ph} {BURST_GAP_MS * 1000} {PASSWORD} {bx + bw // 2} {by + bh // 2}")
    sent = eventually(lambda: window.eval("return window.__sentPasswords"), 15) or []
    return sent == [PASSWORD]


# ---- contenders -------------------------------------------------------------------------------

class Window:
    def __init__(self):
        self.base = tempfile.mkdtemp(dir=os.environ["HOME"])
        self.env = dict(os.environ, XDG_DATA_HOME=self.base + "/data", XDG_CACHE_HOME=self.base + "/cache")
        os.makedirs(self.env["XDG_DATA_HOME"])
        os.makedirs(self.env["XDG_CACHE_HOME"])
        self.mark = self.base + "/mark"
        self.marker = None

    def wait_painted(self):
        self.painted = self.paint_time()
        self.start_ms = (self.painted - self.started) / 1000.0

    def paint_time(self):
        # A busy machine may take minutes to draw the first frame of the uncomposited page.
        return int(read_lines(self.mark, 1, timeout=300)[0])

    def memory(self):
        return tree_memory_mib(self.process.pid, self.marker)

    def origin(self):
        # The page's viewport on the screen: both WebKit windows have no frame.
        return self.eval("return [window.screenX, window.screenY]")

    def close(self):
        shutil.rmtree(self.base, ignore_errors=True)


class AppWindow(Window):
    def __init__(self, rendering=None, recording=False):
        super().__init__()
        if recording:
            self.env["XDG_DATA_HOME"] = PROFILE
        else:
            shutil.copytree(PROFILE, self.env["XDG_DATA_HOME"], ignore=shutil.ignore_patterns("webview"),
                            dirs_exist_ok=True)
        self.control, self.reply = self.base + "/control", self.base + "/reply"
        os.mkfifo(self.control)
        open(self.reply, "w").close()
        self.env.update(QN_SHELL_TEST_PAINT_MARK=self.mark, QN_SHELL_TEST_CONTROL=self.control,
                        QN_SHELL_TEST_REPLY=self.reply)
        if rendering:
            self.env["QN_SHELL_TEST_RENDERING"] = rendering
        self.started = now_us()
        self.process = subprocess.Popen([APP], env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.fifo = os.open(self.control, os.O_RDWR)
        self.asked = 0

    def ask(self, command):
        self.asked += 1
        os.write(self.fifo, f"{self.asked} {command}\n".encode())
        line = read_lines(self.reply, self.asked)[self.asked - 1]
        return json.loads(line.split(" ", 1)[1])

    def eval(self, body):
        answer = self.ask("eval " + body)
        if not answer.get("ok"):
            raise RuntimeError(answer.get("error"))
        return answer["value"]

    def batch(self):
        return self.eval(ROUND_TRIPS) / 1000.0

    def close(self):
        os.write(self.fifo, b"0 eval __HOST__.core.invoke('desktop_quit_app'); return true\n")
        self.process.wait(15)
        os.close(self.fifo)
        super().close()


class BareWindow(Window):
    def __init__(self):
        super().__init__()
        self.reply = self.base + "/reply"
        self.started = now_us()
        self.process = subprocess.Popen([BARE, PAGE_DIR, self.mark, self.reply, ANSWERS], env=self.env,
                                        stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.asked = 0

    def eval(self, body):
        self.asked += 1
        self.process.stdin.write((body.replace("\n", " ") + "\n").encode())
        self.process.stdin.flush()
        return json.loads(read_lines(self.reply, self.asked)[self.asked - 1])

    def batch(self):
        return self.eval(ROUND_TRIPS) / 1000.0

    def close(self):
        self.process.stdin.close()
        self.process.wait(15)
        super().close()


class PageServer(http.server.ThreadingHTTPServer):
    """Serves the page on 127.0.0.1 with the stub bridge and the paint mark in front of its own
    script, and notes the time of each paint mark."""

    daemon_threads = True

    def __init__(self):
        super().__init__(("127.0.0.1", 0), PageRequest)
        self.marks = []
        self.head = b""
        threading.Thread(target=self.serve_forever, daemon=True).start()

    def url(self, plain=False):
        return f"http://127.0.0.1:{self.server_address[1]}/{'plain/' if plain else ''}index.html"

    def prepare(self):
        with open(ANSWERS) as f:
            answers = f.read()
        stub = ("(() => { const answers = %s; window.__HOST__ = { core: { invoke: (cmd, args = {}) =>"
                " new Promise((resolve) => setTimeout(() => resolve(answers[cmd] === undefined ? null : answers[cmd])))"
                " }, window: {} }; })();" % answers)
        mark = ("document.addEventListener('DOMContentLoaded', () => requestAnimationFrame(() =>"
                " requestAnimationFrame(() => fetch('/mark', { method: 'POST' }))));")
        self.head = f"<script>{stub}</script><script>{mark}</script>".encode()


# The page without its glows and glass.
PLAIN_RULES = (b"\n.ambient { display: none !important; }\n"
               b"*, *::before, *::after { backdrop-filter: none !important; -webkit-backdrop-filter: none !important; }\n")


class PageRequest(http.server.BaseHTTPRequestHandler):
    TYPES = {".html": "text/html", ".js": "text/javascript", ".css": "text/css"}

    def log_message(self, *args):
        pass

    def do_POST(self):
        if self.path == "/mark":
            self.server.marks.append(now_us())
        self.send_response(204)
        self.end_headers()

    def do_GET(self):
        name = self.path.split("?")[0].lstrip("/")
        plain = name.startswith("plain/")
        name = name.removeprefix("plain/")
        path = os.path.join(PAGE_DIR, name)
        if name not in ("index.html", "app.js", "styles.css"):
            self.send_response(404)
            self.end_headers()
            return
        with open(path, "rb") as f:
            body = f.read()
        if name == "index.html":
            body = body.replace(b"<head>", b"<head>" + self.server.head, 1)
        if name == "styles.css" and plain:
            body += PLAIN_RULES
        self.send_response(200)
        self.send_header("content-type", self.TYPES[os.path.splitext(name)[1]])
        self.send_header("content-length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)


SERVER = None


class ChromiumWindow(Window):
    """Chromium in app mode, driven over its DevTools pipe (file descriptors 3 and 4). Its window
    is made larger by its own frame, so that the page gets the application's 1520 x 980."""

    frame = (0, 0)

    def __init__(self, plain=False):
        super().__init__()
        self.marker = self.base + "/profile"
        to_browser, self.to_browser = os.pipe()
        self.from_browser, from_browser = os.pipe()
        self.marks_before = len(SERVER.marks)
        args = [CHROMIUM, "--user-data-dir=" + self.marker, "--no-first-run", "--no-default-browser-check",
                "--window-position=200,110", f"--window-size={1520 + self.frame[0]},{980 + self.frame[1]}",
                "--remote-debugging-pipe", "--disable-gpu", "--disable-gpu-compositing",
                "--app=" + SERVER.url(plain)]
        if os.getuid() == 0:
            args.insert(1, "--no-sandbox")  # Chromium refuses to run as root with its sandbox

        def fds():
            os.dup2(to_browser, 3)
            os.dup2(from_browser, 4)
        self.started = now_us()
        self.process = subprocess.Popen(args, env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                        preexec_fn=fds, pass_fds=(3, 4))
        os.close(to_browser)
        os.close(from_browser)
        self.buffer = b""
        self.next_id = 0
        self.session = None

    def paint_time(self):
        return wait_until("Chromium's first paint",
                          lambda: SERVER.marks[self.marks_before] if len(SERVER.marks) > self.marks_before else None, 300)

    def call(self, method, params=None):
        self.next_id += 1
        message = {"id": self.next_id, "method": method, "params": params or {}}
        if self.session and method.startswith("Runtime."):
            message["sessionId"] = self.session
        os.write(self.to_browser, json.dumps(message).encode() + b"\0")
        while True:
            while b"\0" not in self.buffer:
                chunk = os.read(self.from_browser, 65536)
                if not chunk:
                    raise RuntimeError("Chromium closed its DevTools pipe")
                self.buffer += chunk
            raw, self.buffer = self.buffer.split(b"\0", 1)
            answer = json.loads(raw)
            if answer.get("id") == self.next_id:
                if "error" in answer:
                    raise RuntimeError(answer["error"])
                return answer["result"]

    def eval(self, body):
        if not self.session:
            targets = self.call("Target.getTargets")["targetInfos"]
            page = next(t for t in targets if t["type"] == "page")
            self.session = self.call("Target.attachToTarget", {"targetId": page["targetId"], "flatten": True})["sessionId"]
        result = self.call("Runtime.evaluate", {"expression": "(async () => { %s })()" % body,
                                                "awaitPromise": True, "returnByValue": True})
        if "exceptionDetails" in result:
            raise RuntimeError(result["exceptionDetails"].get("text"))
        return result["result"].get("value")

    def memory(self):
        return (*super().memory(), tree_memory_mib(self.process.pid, self.marker, renderers_only=True)[1])

    def origin(self):
        # Chromium draws its own title bar above the page.
        return self.eval("return [window.screenX + (outerWidth - innerWidth) / 2, window.screenY + outerHeight - innerHeight]")

    def close(self):
        try:
            self.call("Browser.close")
        except (RuntimeError, OSError):
            self.process.terminate()
        self.process.wait(15)
        os.close(self.to_browser)
        os.close(self.from_browser)
        super().close()


# ---- the runs ---------------------------------------------------------------------------------

def record_answers():
    # Signs in (the stored session then starts every later application signed in) and records
    # the answers that the stub bridges give; this run also warms the file cache.
    os.makedirs(PROFILE)
    app = AppWindow(recording=True)
    app.wait_painted()
    login = "__HOST__.core.invoke('desktop_login', { request: %s })" % json.dumps({"email": EMAIL, "password": PASSWORD})
    answers = app.eval("const out = {}; out.desktop_login = await %s;"
                       " for (const name of %s) out[name] = await __HOST__.core.invoke(name);"
                       " out.desktop_logout = await __HOST__.core.invoke('desktop_logout'); await %s; return out;"
                       % (login, json.dumps(STARTUP), login))
    rendering = app.ask("rendering")["policy"]
    with open(ANSWERS, "w") as out:
        json.dump(answers, out)
    app.close()
    SERVER.prepare()
    # Chromium's frame, measured once; this start also warms its file cache.
    chromium = ChromiumWindow()
    chromium.wait_painted()
    ChromiumWindow.frame = tuple(chromium.eval("return [outerWidth - innerWidth, outerHeight - innerHeight]"))
    chromium.close()
    return rendering


def solo(make):
    window = make()
    try:
        window.wait_painted()
        wait_until("the signed-in view", lambda: window.eval("return !!document.querySelector('main.workspace')"))
        settle(window)
        memory = window.memory()
        click_ms, key_ms, burst_ms, whole, on_time = input_to_paint(window)
    finally:
        window.close()
    figures = {"start": window.start_ms, "pss": memory[0], "uss": memory[1], "anon": memory[2],
               "click": click_ms, "key": key_ms, "burst": burst_ms, "lost": 0 if whole else 1,
               "late": 0 if on_time else 1}
    if len(memory) > 3:
        figures["renderer"] = memory[3]
    return figures


def round_trips():
    windows = [AppWindow(), BareWindow()]
    for window in windows:
        window.wait_painted()
    app, bare = windows
    for window in windows:
        settle(window)
    app_batches, bare_batches = [], []
    for i in range(BATCHES):
        pair = [(app, app_batches), (bare, bare_batches)]
        if i % 2:
            pair.reverse()
        for window, out in pair:
            out.append(window.batch())
    for window in windows:
        window.close()
    return statistics.median(app_batches), statistics.median(bare_batches)


FIGURES = [("start", "start to first paint", "ms"), ("pss", "PSS, all processes", "MiB"),
           ("uss", "USS, all processes", "MiB"), ("anon", "anonymous memory", "MiB"),
           ("renderer", "USS, renderers", "MiB"),
           ("click", "tab click to paint", "ms"), ("key", "key to paint", "ms"),
           ("burst", "last key of a burst", "ms"),
           ("lost", "runs with lost keys", ""), ("late", "runs, late sign-in keys", ""), ("rtt", "call round trip", "ms")]


def main():
    global PROBE_TOOL, SERVER
    SERVER = PageServer()
    PROBE_TOOL = Probe()
    rendering = record_answers()
    other = OTHER_MODE[rendering]
    contenders = {"app": lambda: AppWindow(), "other": lambda: AppWindow(other),
                  "bare": BareWindow, "chromium": ChromiumWindow, "plain": lambda: ChromiumWindow(plain=True)}
    titles = {"app": f"app ({rendering})", "other": f"app ({other})", "bare": f"bare ({rendering})",
              "chromium": "Chromium app", "plain": "Chromium plain"}
    only = [n for n in os.environ.get("QN_BENCH_ONLY", "").split(",") if n]
    contenders = {name: make for name, make in contenders.items() if not only or name in only}
    results = {name: [] for name in contenders}
    for run in range(RUNS):
        names = list(contenders)
        names = names[run % len(names):] + names[:run % len(names)]
        row = {}
        for name in names:
            row[name] = solo(contenders[name])
        if "app" in row and "bare" in row:
            row["app"]["rtt"], row["bare"]["rtt"] = round_trips()
        for name in contenders:
            results[name].append(row[name])
        print(f"run {run + 1} (order {', '.join(names)}):", flush=True)
        for name in contenders:
            figures = ", ".join(f"{key} {row[name][key]:.1f}" for key, _, _ in FIGURES if key in row[name])
            print(f"  {titles[name]:18} {figures}", flush=True)
    PROBE_TOOL.close()

    def median(name, key):
        values = [r[key] for r in results[name] if key in r and r[key] == r[key]]
        if key in ("lost", "late"):
            return float(sum(values))
        return statistics.median(values) if values else None

    print()
    print(f"medians of {RUNS} runs (runs with lost or late keys: counts)")
    pairs = (("app", "bare", "app/bare", 10), ("app", "chromium", "app/Chromium", 14),
             ("app", "other", "app/" + other, 14), ("chromium", "plain", "Chromium/plain", 16))
    pairs = tuple(pair for pair in pairs if pair[0] in contenders and pair[1] in contenders)
    header = f"{'':24}" + "".join(f"{titles[n]:>16}" for n in contenders) + "".join(
        f"{title:>{width}}" for _, _, title, width in pairs)
    print(header)
    for key, label, unit in FIGURES:
        cells, values = "", {}
        for name in contenders:
            values[name] = median(name, key)
            cells += f"{'-':>16}" if values[name] is None else f"{values[name]:>12.2f} {unit:3}"
        ratios = ""
        for a, b, _, width in pairs:
            ok = key not in ("lost", "late") and values[a] is not None and values[b]
            ratios += f"{values[a] / values[b]:>{width - 1}.3f}x" if ok else f"{'-':>{width}}"
        print(f"{label:24}{cells}{ratios}")
    print()
    print("targets: PSS app/Chromium <= 0.55x and app/bare <= 1.05x; start app/Chromium <= 1.0x;"
          " input to paint <= 1.1x the composited app; round trip app/bare <= 1.2x;"
          " Chromium/plain: tab click <= 1.25x, key <= 2x, burst <= 3x")


if __name__ == "__main__":
    main()
