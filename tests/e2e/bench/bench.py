#!/usr/bin/python3
"""Side-by-side benchmark of the application against a bare GTK + WebKitGTK window.

Per run: the cold start of each (process start to the page's first frame, the two started one
after the other), the resident memory of all its processes (the WebKit helpers included) once its
page has settled, and the call round trip: with both windows open, alternating batches of 100 calls
(the application: a command through the bridge; the bare window: a bare message whose reply is sent at once
by a stub bridge that replays the application's recorded answers, so that the page starts in the
same mode with the same data); a run's figure is the median of its batch means. Alternating keeps
the machine's changing load from favouring either. Prints medians over the runs and the ratios.
Run by scripts/bench, which builds both and prepares the display, home and service.
"""

import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

APP, BARE, PAGE_DIR, RUNS = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
BATCH = 100
BATCHES = 10
SETTLE = 2.0  # after the first paint, before the memory reading
CALLS_AT = 5.0  # after the first paint, before the round trips
STARTUP = ["bootstrap_state", "desktop_get_auth", "desktop_get_public_bootstrap",
           "desktop_get_wireguard_install_status", "vpn_get_status", "desktop_get_plans"]
# The same loop in both windows.
ROUND_TRIPS = ("const t = performance.now(); for (let i = 0; i < %d; ++i)"
               " await __HOST__.core.invoke('desktop_get_plans');"
               " return Math.round((performance.now() - t) * 1000 / %d);" % (BATCH, BATCH))
ANSWERS = os.path.join(os.environ["HOME"], "answers.json")


def descendants(root):
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as stat:
                fields = stat.read().rsplit(")", 1)[1].split()
            children.setdefault(int(fields[1]), []).append(int(entry))
        except OSError:
            pass
    out, todo = [], [root]
    while todo:
        pid = todo.pop()
        out.append(pid)
        todo.extend(children.get(pid, []))
    return out


def tree_rss_mib(root):
    total = 0
    for pid in descendants(root):
        try:
            with open(f"/proc/{pid}/status") as status:
                for line in status:
                    if line.startswith("VmRSS:"):
                        total += int(line.split()[1])
        except OSError:
            pass
    return total / 1024.0


def read_lines(path, count, timeout=60):
    deadline = time.time() + timeout
    while time.time() < deadline:
        if os.path.exists(path):
            with open(path) as f:
                lines = f.read().splitlines()
            if len(lines) >= count:
                return lines
        time.sleep(0.002)
    raise TimeoutError(path)


def now_us():
    return time.monotonic_ns() // 1000


class Window:
    def __init__(self):
        self.base = tempfile.mkdtemp(dir=os.environ["HOME"])
        self.env = dict(os.environ, XDG_DATA_HOME=self.base + "/data", XDG_CACHE_HOME=self.base + "/cache")
        os.makedirs(self.env["XDG_DATA_HOME"])
        os.makedirs(self.env["XDG_CACHE_HOME"])
        self.mark = self.base + "/mark"

    def wait_painted(self):
        self.painted = int(read_lines(self.mark, 1)[0])
        self.start_ms = (self.painted - self.started) / 1000.0
        time.sleep(SETTLE)
        self.rss = tree_rss_mib(self.process.pid)

    def close(self):
        shutil.rmtree(self.base, ignore_errors=True)


class AppWindow(Window):
    def __init__(self):
        super().__init__()
        self.control, self.reply = self.base + "/control", self.base + "/reply"
        os.mkfifo(self.control)
        open(self.reply, "w").close()
        self.env.update(QN_SHELL_TEST_PAINT_MARK=self.mark, QN_SHELL_TEST_CONTROL=self.control,
                        QN_SHELL_TEST_REPLY=self.reply)
        self.started = now_us()
        self.process = subprocess.Popen([APP], env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.fifo = os.open(self.control, os.O_RDWR)
        self.asked = 0

    def eval(self, body):
        self.asked += 1
        os.write(self.fifo, f"{self.asked} eval {body}\n".encode())
        line = read_lines(self.reply, self.asked)[self.asked - 1]
        return json.loads(line.split(" ", 1)[1])["value"]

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
        self.started = now_us()
        self.process = subprocess.Popen([BARE, PAGE_DIR, self.mark, ROUND_TRIPS, ANSWERS], env=self.env,
                                        stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.batches = 0

    def batch(self):
        self.batches += 1
        self.process.stdin.write(b"go\n")
        self.process.stdin.flush()
        return int(read_lines(self.mark, 1 + self.batches)[self.batches]) / 1000.0

    def close(self):
        self.process.stdin.close()
        self.process.wait(15)
        super().close()


def record_answers():
    # The answers the bare window's stub bridge gives; this run also warms the file cache.
    app = AppWindow()
    app.wait_painted()
    answers = app.eval("const out = {}; for (const name of %s) out[name] = await __HOST__.core.invoke(name);"
                       " return out;" % json.dumps(STARTUP))
    with open(ANSWERS, "w") as out:
        json.dump(answers, out)
    app.close()


def one_run(run):
    order = [AppWindow, BareWindow] if run % 2 == 0 else [BareWindow, AppWindow]
    windows = {}
    for kind in order:
        window = kind()
        window.wait_painted()
        windows[kind] = window
    app, bare = windows[AppWindow], windows[BareWindow]
    time.sleep(max(0.0, max(app.painted, bare.painted) / 1e6 + CALLS_AT - time.monotonic()))
    app_batches, bare_batches = [], []
    for i in range(BATCHES):
        pair = [(app, app_batches), (bare, bare_batches)]
        if i % 2:
            pair.reverse()
        for window, out in pair:
            out.append(window.batch())
    result = {"app": (app.start_ms, app.rss, statistics.median(app_batches)),
              "bare": (bare.start_ms, bare.rss, statistics.median(bare_batches))}
    app.close()
    bare.close()
    return result


def fmt(sample):
    return f"start {sample[0]:7.1f} ms, memory {sample[1]:6.1f} MiB, round trip {sample[2]:6.3f} ms"


def main():
    record_answers()
    results = {"app": [], "bare": []}
    for run in range(RUNS):
        result = one_run(run)
        for name in results:
            results[name].append(result[name])
        print(f"run {run + 1}: app {fmt(result['app'])} | bare {fmt(result['bare'])}", flush=True)
    med = {k: [statistics.median(x[i] for x in v) for i in range(3)] for k, v in results.items()}
    print()
    print(f"medians of {RUNS} runs       application     bare window    ratio   target")
    for i, (label, unit, target) in enumerate([("start to first paint", "ms", 1.15),
                                                ("resident memory", "MiB", 1.10),
                                                ("call round trip", "ms", 1.20)]):
        ratio = med["app"][i] / med["bare"][i]
        verdict = "ok" if ratio <= target else "over"
        print(f"{label:22} {med['app'][i]:10.3f} {unit:3} {med['bare'][i]:10.3f} {unit:3} {ratio:7.3f}x  <= {target}x {verdict}")


if __name__ == "__main__":
    main()
