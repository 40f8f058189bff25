#!/usr/bin/python3
"""The client against real WireGuard, in two network namespaces of the test's own.

scripts/test.d/wireguard.sh runs this as root with a work folder and the two namespace names (it
deletes what is left of them if this run is killed). The peer namespace runs wireguard-go with
keys of its own; the client namespace runs the service double, which provisions that peer, and the
headless host, whose WireGuard for Windows is the simulator with wg-quick and wg behind it
(tests/e2e/real_wireguard/): a real connect writes the tunnel file and wg-quick brings it up, the
status comes from the real `wg show`, and disconnect takes the tunnel down again.
Every process this starts it ends by its id; no private key goes into an argument or a log.
"""

import contextlib
import json
import os
import queue
import re
import shutil
import signal
import subprocess
import sys
import threading

import checks
from checks import check

BUILD, ARTIFACTS, WORK, CLIENT_NS, PEER_NS = sys.argv[1:6]
HERE = os.path.dirname(os.path.abspath(__file__))
STAND_INS = os.path.join(HERE, "real_wireguard")
WGSIM_BIN = os.path.join(BUILD, "tools", "wgsim", "bin")
PEER_IF = "qnpeer" + str(os.getpid())  # at most 13 characters of the 15 a name may have
LISTEN_PORT = 51820
# Addresses exist only inside the two namespaces: the veth pair, then the tunnel.
PEER_LINK, CLIENT_LINK = ("10.201.0.1", "fd0a:201::1"), ("10.201.0.2", "fd0a:201::2")
PEER_TUNNEL, CLIENT_TUNNEL = ("10.202.0.1", "fd0a:202::1"), ("10.202.0.2", "fd0a:202::2")
ENDPOINT = f"[{PEER_LINK[1]}]:{LISTEN_PORT}"
NODE, TUNNEL = "hk-01", "qn-hk-01"
WAIT = 60  # each step: seconds, wide for a busy machine

processes = []


def note_pid(pid):
    with open(os.path.join(WORK, "pids"), "a") as pids:
        pids.write(f"{pid}\n")


def start(args, **kwargs):
    process = subprocess.Popen(args, **kwargs)
    processes.append(process)
    note_pid(process.pid)
    return process


def run(*args, ns=None, input=None):
    """The command's standard output; a failure raises with its standard error."""
    command = (["ip", "netns", "exec", ns] if ns else []) + list(args)
    done = subprocess.run(command, input=input, capture_output=True, text=True, timeout=WAIT)
    if done.returncode != 0:
        raise RuntimeError(f"{' '.join(command)}: {done.stderr.strip()}")
    return done.stdout


def private_file(name, text):
    path = os.path.join(WORK, name)
    with open(os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600), "w") as out:
        out.write(text)
    return path


class Host:
    """qn-headless-host in the client namespace, with a private /run/wireguard there so that
    wg-quick's control sockets meet no other run's of the same tunnel name."""

    def __init__(self, env, name="host"):
        sockets = os.path.join(WORK, "run-wireguard")
        os.makedirs(sockets, exist_ok=True)  # a host started again meets its tunnel's sockets
        os.makedirs("/run/wireguard", exist_ok=True)
        self.log = open(os.path.join(ARTIFACTS, f"{name}.log"), "w")
        errors = open(os.path.join(ARTIFACTS, f"{name}-stderr.log"), "w")
        self.process = start(
            ["ip", "netns", "exec", CLIENT_NS, "sh", "-c",
             'mount --bind "$1" /run/wireguard && exec "$2"', "sh", sockets,
             os.path.join(BUILD, "bin", "qn-headless-host")],
            env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=errors, text=True)
        self.lines = queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()
        self.next_id = 0

    def _read(self):
        for line in self.process.stdout:
            self.log.write(line)
            self.log.flush()
            self.lines.put(line)

    def call(self, cmd, args=None, timeout=WAIT):
        self.next_id += 1
        call = {"id": self.next_id, "cmd": cmd, "args": args or {}}
        self.process.stdin.write(json.dumps(call) + "\n")
        self.process.stdin.flush()
        while True:
            try:
                answer = json.loads(self.lines.get(timeout=timeout))
            except queue.Empty:
                raise TimeoutError(f"no answer to {cmd} within {timeout} s") from None
            if answer.get("id") == self.next_id:
                return answer


def wireguard_show(ns, interface, what):
    return run("wg", "show", interface, what, ns=ns).split()


def status_figures(host):
    answer = host.call("vpn_get_status")
    tunnel = (answer.get("value") or {}).get("activeTunnel") or {}
    return tunnel.get("stats") or {}


def main(peer_public):
    env = {
        "PATH": f"{STAND_INS}:{WGSIM_BIN}/system:/usr/sbin:/usr/bin:/sbin:/bin",
        "ProgramFiles": os.path.join(WORK, "programfiles"),
        "LOCALAPPDATA": os.path.join(WORK, "localappdata"),
        "HOME": os.path.join(WORK, "home"),
        "XDG_DATA_HOME": os.path.join(WORK, "home", "data"),
        "COMPUTERNAME": "QN-WG-TEST",
        "WGSIM_STATE": os.path.join(WORK, "wgsim"),
        "WG_QUICK_USERSPACE_IMPLEMENTATION": os.path.join(STAND_INS, "userspace-wireguard"),
        "QN_REAL_WG_SIM": WGSIM_BIN,
        "QN_REAL_WG_WORK": WORK,
    }
    for folder in ("programfiles/WireGuard", "localappdata", "home/data", "wgsim"):
        os.makedirs(os.path.join(WORK, folder))
    for program in ("wireguard.exe", "wg.exe"):
        shutil.copy(os.path.join(STAND_INS, program), os.path.join(WORK, "programfiles/WireGuard"))

    service_double = os.path.join(BUILD, "tools", "service_double", "service-double")
    service = start(["ip", "netns", "exec", CLIENT_NS, service_double,
                     "--peer-public-key", peer_public, "--peer-endpoint", ENDPOINT,
                     "--addresses", f"{CLIENT_TUNNEL[0]}/32,{CLIENT_TUNNEL[1]}/128"],
                    stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                    stderr=open(os.path.join(ARTIFACTS, "service-double.log"), "w"), text=True)
    env["QN_VPN_API_BASE"] = service.stdout.readline().strip()
    if not env["QN_VPN_API_BASE"]:
        raise RuntimeError("the service double did not start (see service-double.log)")
    host = Host(env)

    login = host.call("desktop_login",
                      {"request": {"email": "demo@quenli.test", "password": "demo-pass-123"}})
    check(login.get("ok") is True, "sign in through the service double")
    # sc.exe as a Simplified Chinese Windows prints it: labels in GBK, state words English.
    with open(os.path.join(env["WGSIM_STATE"], "sc-language"), "w") as language:
        language.write("zh\n")
    connect = host.call("vpn_connect", {"request": {"nodeId": NODE}})
    connected = connect.get("ok") is True and connect["value"].get("phase") == "connected"
    check(connected, "vpn_connect succeeds" + ("" if connected else f": {json.dumps(connect)}"))
    wg_quick_log = os.path.join(WORK, "wg-quick.log")
    # What wg-quick says beyond its commands, but for falling back to wireguard-go.
    complaints = [line for line in open(wg_quick_log).read().splitlines()
                  if not line.startswith("[#]") and "kernel module" not in line
                  and line != "Error: Unknown device type."] if os.path.exists(wg_quick_log) else []
    check(os.path.exists(wg_quick_log) and not complaints,
          "wg-quick up took the client's file without a complaint" +
          "".join(f"\n     wg-quick: {line}" for line in complaints))
    if not connected:
        return
    query = subprocess.run([os.path.join(WGSIM_BIN, "system", "sc.exe"), "query",
                            "WireGuardTunnel$" + TUNNEL], env=env, capture_output=True, timeout=WAIT)
    check("状态".encode("gbk") in query.stdout and b"4  RUNNING\r\n" in query.stdout,
          "the state came from the Chinese sc.exe (labels in GBK)")
    config = connect["value"]["activeTunnel"]["configPath"]
    check(os.path.basename(config) == TUNNEL + ".conf" and os.path.exists(config),
          f"the client wrote {TUNNEL}.conf and keeps it while connected")
    check(run("ip", "-n", CLIENT_NS, "-br", "link", "show", TUNNEL).startswith(TUNNEL),
          f"the tunnel runs: interface {TUNNEL} in the client's namespace")
    userspace = os.path.exists(os.path.join(WORK, "wireguard-go.log"))
    print(f"     (the client's tunnel runs in {'wireguard-go' if userspace else 'the kernel'})")

    # The peer learns the device's public key and preshared key from the file, over pipes and a
    # private file only.
    with open(config) as conf:
        settings = dict(re.findall(r"^(\w+) = (.*)$", conf.read(), re.M))
    device_public = run("wg", "pubkey", input=settings["PrivateKey"] + "\n").strip()
    psk = private_file("psk", settings["PresharedKey"] + "\n")
    run("wg", "set", PEER_IF, "peer", device_public, "preshared-key", psk, "allowed-ips",
        f"{CLIENT_TUNNEL[0]}/32,{CLIENT_TUNNEL[1]}/128", ns=PEER_NS)

    for family, address in (("IPv4", PEER_TUNNEL[0]), ("IPv6", PEER_TUNNEL[1])):
        def answered():
            ping = ["ip", "netns", "exec", CLIENT_NS, "ping", "-c", "1", "-W", "2", address]
            return subprocess.run(ping, capture_output=True, timeout=WAIT).returncode == 0
        check(checks.poll(answered, WAIT, interval=0.5) is not None,
              f"ping over {family} through the tunnel to the peer's {address}")
    handshake = wireguard_show(PEER_NS, PEER_IF, "latest-handshakes")
    check(len(handshake) == 2 and handshake[0] == device_public and int(handshake[1]) > 0,
          "a real handshake: the peer knows the device's key and the time of its handshake")

    stats = status_figures(host)  # read through the Chinese sc.exe too
    check(stats.get("endpoint") == ENDPOINT, f"vpn_get_status: endpoint {stats.get('endpoint')}")
    check(re.fullmatch(r"(\d+ \w+, )*\d+ \w+ ago|Now", stats.get("latestHandshake") or "") is not None,
          f"vpn_get_status: latest handshake {stats.get('latestHandshake')}")
    transfer = stats.get("transfer") or ""
    check(re.fullmatch(r"[\d.]+ \w?i?B received, [\d.]+ \w?i?B sent", transfer) is not None
          and not transfer.startswith("0 B"),
          f"vpn_get_status: transfer {stats.get('transfer')}")
    # Only WireGuard itself knows the device's public key; wg-quick set the mark.
    shown = stats.get("rawShowOutput") or ""
    check(f"public key: {device_public}" in shown and "fwmark: 0xca6c" in shown,
          "vpn_get_status: the figures are the real wg show of the tunnel")
    resolver = os.path.join(WORK, f"resolvconf.{TUNNEL}")
    check(os.path.exists(resolver) and "nameserver 10.66.0.1" in open(resolver).read(),
          "wg-quick handed the tunnel's DNS servers to resolvconf")

    # Started again, the client does not adopt the running tunnel. A connect to the same node
    # removes it first; with that removal's UAC prompt declined, the connect fails saying that
    # the tunnel may still run and keeps it recorded: the status shows it connected, with its
    # real figures, and the disconnect below takes it down.
    host.process.stdin.close()
    check(host.process.wait(WAIT) == 0, "the first headless host ends when its input closes")
    host = Host(env, "host-again")
    fresh = host.call("vpn_get_status").get("value") or {}
    check(fresh.get("phase") == "idle" and fresh.get("activeTunnel") is None,
          "started again, the client does not adopt the running tunnel")
    switches = {"require-admin": "", "uac-decline": "/uninstalltunnelservice"}
    for name, text in switches.items():
        with open(os.path.join(env["WGSIM_STATE"], name), "w") as switch:
            switch.write(text)
    again = host.call("vpn_connect", {"request": {"nodeId": NODE}})
    error = again.get("error") or {}
    check(error.get("code") == "tunnel_service_not_removed"
          and "canceled by the user" in (error.get("details") or ""),
          "a connect whose removal of it is declined at the prompt says it may still run" +
          ("" if error else f": {json.dumps(again)}"))
    for name in switches:
        os.remove(os.path.join(env["WGSIM_STATE"], name))
    check(run("ip", "-n", CLIENT_NS, "-br", "link", "show", TUNNEL).startswith(TUNNEL),
          f"the declined removal left the interface {TUNNEL} running")
    left = host.call("vpn_get_status").get("value") or {}
    tunnel = left.get("activeTunnel") or {}
    check(left.get("phase") == "connected" and tunnel.get("tunnelName") == TUNNEL
          and (tunnel.get("stats") or {}).get("endpoint") == ENDPOINT,
          "vpn_get_status names the tunnel left running: connected, with its real figures")

    disconnect = host.call("vpn_disconnect")
    check(disconnect.get("ok") is True, "vpn_disconnect succeeds")
    gone = checks.poll(lambda: subprocess.run(["ip", "-n", CLIENT_NS, "link", "show", TUNNEL],
                                              capture_output=True).returncode != 0, WAIT)
    check(gone is not None, f"disconnect removed the interface {TUNNEL}")
    check(not os.path.exists(config), "disconnect removed the tunnel file")
    check(not os.path.exists(resolver), "disconnect removed the tunnel's DNS servers")
    if userspace:
        check(checks.poll(lambda: not any(os.path.exists(f"/proc/{pid}") for pid in tunnel_processes()),
                          WAIT) is not None, "the tunnel's wireguard-go ended with its interface")

    host.process.stdin.close()
    check(host.process.wait(WAIT) == 0, "the headless host ends when its input closes")
    service.stdin.close()
    service.wait(WAIT)
    peer_key = os.path.join(WORK, "peer.key")
    keys = [settings["PrivateKey"], settings["PresharedKey"], open(peer_key).read().strip()]
    leaks = []
    for folder in (ARTIFACTS, WORK):
        for parent, _, names in os.walk(folder):
            for name in names:
                path = os.path.join(parent, name)
                if os.path.isfile(path) and path not in (psk, peer_key):
                    text = open(path, errors="replace").read()
                    leaks += [path for key in keys if key in text]
    check(not leaks, f"no key in any log, answer or recorded argument ({', '.join(leaks) or 'none'})")


def set_up_namespaces():
    for ns in (CLIENT_NS, PEER_NS):
        run("ip", "netns", "add", ns)
        run("ip", "-n", ns, "link", "set", "lo", "up")
    run("ip", "-n", CLIENT_NS, "link", "add", "veth0", "type", "veth",
        "peer", "name", "veth0", "netns", PEER_NS)
    for ns, (v4, v6) in ((PEER_NS, PEER_LINK), (CLIENT_NS, CLIENT_LINK)):
        run("ip", "-n", ns, "addr", "add", f"{v4}/24", "dev", "veth0")
        run("ip", "-n", ns, "addr", "add", f"{v6}/64", "dev", "veth0", "nodad")
        run("ip", "-n", ns, "link", "set", "veth0", "up")


def start_peer():
    """wireguard-go in the peer namespace with a key of its own; returns its public key."""
    key = private_file("peer.key", run("wg", "genkey"))
    log = open(os.path.join(ARTIFACTS, "peer-wireguard-go.log"), "w")
    peer = start(["ip", "netns", "exec", PEER_NS, "wireguard-go", "-f", PEER_IF],
                 stdout=log, stderr=subprocess.STDOUT)
    sock = f"/run/wireguard/{PEER_IF}.sock"
    checks.poll(lambda: os.path.exists(sock) or peer.poll() is not None, WAIT)
    if not os.path.exists(sock) or peer.poll() is not None:
        raise RuntimeError("wireguard-go did not start (see peer-wireguard-go.log)")
    run("wg", "set", PEER_IF, "private-key", key, "listen-port", str(LISTEN_PORT), ns=PEER_NS)
    run("ip", "-n", PEER_NS, "addr", "add", f"{PEER_TUNNEL[0]}/24", "dev", PEER_IF)
    run("ip", "-n", PEER_NS, "addr", "add", f"{PEER_TUNNEL[1]}/64", "dev", PEER_IF, "nodad")
    run("ip", "-n", PEER_NS, "link", "set", PEER_IF, "up")
    return run("wg", "pubkey", input=open(key).read()).strip()


def tunnel_processes():
    """The wireguard-go processes that wg-quick started for the client (userspace-wireguard)."""
    started = {process.pid for process in processes}
    with open(os.path.join(WORK, "pids")) as pids:
        return [int(line) for line in pids if line.strip() and int(line) not in started]


def end_processes():
    """Ends what this run started, and the wireguard-go that wg-quick started for it, by id."""
    for process in processes:
        if process.poll() is None:
            process.terminate()
    for pid in tunnel_processes():
        with contextlib.suppress(OSError):  # ended already
            with open(f"/proc/{pid}/cmdline", "rb") as cmdline:
                if cmdline.read().startswith(b"wireguard-go\0"):
                    os.kill(pid, signal.SIGTERM)
    for process in processes:
        try:
            process.wait(10)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


def tear_down():
    end_processes()
    os.remove(os.path.join(WORK, "pids"))  # all ended: nothing for the script's last resort
    for ns in (CLIENT_NS, PEER_NS):
        subprocess.run(["ip", "netns", "del", ns], capture_output=True)
    for log in ("wg-quick.log", "wireguard-go.log"):
        if os.path.exists(os.path.join(WORK, log)):
            shutil.copy(os.path.join(WORK, log), ARTIFACTS)


if __name__ == "__main__":
    # The script's time limit ends this with SIGTERM: tear down all the same.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(124))
    open(os.path.join(WORK, "pids"), "a").close()
    try:
        checks.run([set_up_namespaces, lambda: main(start_peer())], on_error=lambda: None)
    finally:
        tear_down()
    sys.exit(1 if checks.failures else 0)
