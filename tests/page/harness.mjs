// Test harness: serves src/ on 127.0.0.1, drives Debian's chromium through
// playwright-core and stands in for the shell's __HOST__ bridge.
import fs from "node:fs";
import http from "node:http";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";

const here = path.dirname(fileURLToPath(import.meta.url));
export const repoRoot = path.resolve(here, "..", "..");
const srcDir = path.join(repoRoot, "src");
export const artifactsDir = path.join(repoRoot, "artifacts", "page");

const CHROMIUM_ARGS = [
  "--no-sandbox",
  "--disable-gpu",
  "--disable-quic",
  "--no-first-run",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
  // Nothing but the local server is reachable: resolve no other host at all.
  "--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1",
];

// The page's files, listed once for the build and for this server.
const PAGE_FILES = JSON.parse(fs.readFileSync(path.join(srcDir, "page_files.json"), "utf8"));

const MIME = { ".html": "text/html; charset=utf-8", ".js": "text/javascript; charset=utf-8", ".css": "text/css; charset=utf-8" };

// ---------------------------------------------------------------------------
// Static server for the three page files.

let serverPromise = null;

export function pageServer() {
  if (!serverPromise) {
    serverPromise = new Promise((resolve, reject) => {
      const server = http.createServer((req, res) => {
        const name = new URL(req.url, "http://127.0.0.1").pathname;
        if (name === "/blank") {
          res.writeHead(200, { "content-type": MIME[".html"] });
          res.end("<!doctype html><title>blank</title>");
          return;
        }
        const file = name === "/" ? "index.html" : PAGE_FILES.find((listed) => `/${listed}` === name);
        if (!file) {
          res.writeHead(404);
          res.end();
          return;
        }
        res.writeHead(200, { "content-type": MIME[path.extname(file)], "cache-control": "no-store" });
        res.end(fs.readFileSync(path.join(srcDir, file)));
      });
      server.on("error", reject);
      server.listen(0, "127.0.0.1", () => {
        server.unref();
        resolve(`http://127.0.0.1:${server.address().port}`);
      });
    });
  }
  return serverPromise;
}

// ---------------------------------------------------------------------------
// Fake bridge: records every invoke and answers as the test decides.

export const ok = (value) => ({ ok: true, value });
export const fail = (error) => ({ ok: false, error });

export function appError(code, message, details = null, retryable = false) {
  return { code, message, details, retryable };
}

export const SIGNED_OUT = { loggedIn: false, token: null, user: null, subscription: null, deviceFingerprint: null };

export function signedIn(userOverrides = {}) {
  return {
    loggedIn: true,
    token: "tok-1",
    user: {
      id: "u-1",
      email: "mia@example.com",
      role: "user",
      inviteCode: "MIA123",
      status: "active",
      memberId: "QN-104",
      planName: "季付套餐",
      daysRemaining: 80,
      deviceLimit: 3,
      createdAt: "2026-01-01T00:00:00Z",
      ...userOverrides,
    },
    subscription: {
      id: "s-1",
      planId: "plan-quarterly",
      planName: "季付套餐",
      deviceLimit: 3,
      status: "active",
      startsAt: "2026-01-01T00:00:00Z",
      expiresAt: "2026-04-01T00:00:00Z",
    },
    deviceFingerprint: "fp-1",
  };
}

export function vpnStatus(phase = "idle", overrides = {}) {
  return {
    phase,
    bridgeMessage: phase === "connected" ? "已连接到节点" : "尚未连接",
    backend: {
      provider: "wireguard-windows-tunnel-service",
      supported: true,
      ready: true,
      requiresAdmin: true,
      configRoot: null,
      wireguardExe: null,
      wgExe: null,
      notes: [],
    },
    activeTunnel: null,
    lastError: null,
    ...overrides,
  };
}

export function tunnel(overrides = {}) {
  return {
    nodeId: "tokyo-a",
    displayName: "Tokyo A",
    tunnelName: "qn-tokyo-a",
    serviceName: "WireGuardTunnel$qn-tokyo-a",
    connected: true,
    configPath: "C:\\tunnels\\qn-tokyo-a.conf",
    stats: null,
    ...overrides,
  };
}

export function installStatus(installed, installerCached = false) {
  return {
    installed,
    wireguardExe: installed ? "C:\\Program Files\\WireGuard\\wireguard.exe" : null,
    wgExe: installed ? "C:\\Program Files\\WireGuard\\wg.exe" : null,
    installerCached,
    installerPath: null,
    downloadUrl: null,
  };
}

export function catalogue(overrides = {}) {
  return {
    product: { main: "https://elsewhere.invalid" },
    plans: [
      { id: "p-a", name: "Alpha", priceCents: 2950, durationDays: 30, deviceLimit: 1, description: "a", highlight: false },
      { id: "p-b", name: "Beta", priceCents: 2949, durationDays: 90, deviceLimit: 2, description: "b", highlight: true },
      { id: "p-c", name: "Gamma", priceCents: null, durationDays: 365, deviceLimit: 5, description: "c", highlight: false },
    ],
    nodes: [
      { id: "tokyo-a", displayName: "Tokyo A", region: "JP", endpoint: "203.0.113.7:51820", status: "active" },
      { id: "osaka-b", displayName: "Osaka B", region: "JP", endpoint: "203.0.113.8:51820", status: "Active" },
      { id: "seoul-c", displayName: "Seoul C", region: "KR", endpoint: "203.0.113.9:51820", status: "maintenance" },
    ],
    desktop: { wireguardDownloadUrl: "https://dl.invalid/wg.exe" },
    ...overrides,
  };
}

// The start-up sequence: the commands the page sends, in this order, before it first renders.
export const STARTUP_COMMANDS = [
  "bootstrap_state",
  "desktop_get_auth",
  "desktop_get_public_bootstrap",
  "desktop_get_wireguard_install_status",
  "vpn_get_status",
];

export function defaultAnswers() {
  return {
    bootstrap_state: ok({ productName: "QuenliVPN", version: "0.1.0" }),
    desktop_get_auth: ok(SIGNED_OUT),
    desktop_get_public_bootstrap: ok(catalogue()),
    desktop_get_wireguard_install_status: ok(installStatus(true)),
    vpn_get_status: ok(vpnStatus("idle")),
    desktop_login: ok(signedIn()),
    desktop_register: ok(signedIn()),
    desktop_send_verification_code: ok({ ok: true, email: "x", maskedEmail: "", expiresAt: "later", debugCode: null }),
    desktop_logout: ok(SIGNED_OUT),
    vpn_connect: ok(vpnStatus("connected", { activeTunnel: tunnel() })),
    vpn_disconnect: ok(vpnStatus("idle", { bridgeMessage: "已断开连接" })),
    desktop_download_wireguard_installer: ok(installStatus(false, true)),
    desktop_install_wireguard: ok(installStatus(true, true)),
    desktop_minimize_window: ok(null),
    desktop_hide_window: ok(null),
    desktop_quit_app: ok(null),
  };
}

export class FakeHost {
  constructor(answers = {}) {
    this.answers = { ...defaultAnswers(), ...answers };
    this.queued = new Map();
    this.calls = [];
  }

  // The default answer of a command: an outcome, or a function of the arguments giving one.
  answer(command, outcome) {
    this.answers[command] = outcome;
  }

  // One answer for the next call only.
  once(command, outcome) {
    if (!this.queued.has(command)) this.queued.set(command, []);
    this.queued.get(command).push(outcome);
  }

  // The next call waits until the test settles it.
  defer(command) {
    let settle;
    const pending = new Promise((resolve) => {
      settle = resolve;
    });
    this.once(command, pending);
    return { resolve: (value) => settle(ok(value)), reject: (error) => settle(fail(error)) };
  }

  commands() {
    return this.calls.map((call) => call.command);
  }

  callsOf(command) {
    return this.calls.filter((call) => call.command === command);
  }

  clear() {
    this.calls.length = 0;
  }

  async handle(command, args) {
    this.calls.push({ command, args });
    const queue = this.queued.get(command);
    let outcome = queue && queue.length ? queue.shift() : this.answers[command];
    if (outcome === undefined) return fail(`Command ${command} not found`);
    if (typeof outcome === "function") outcome = outcome(args);
    return await outcome;
  }
}

// ---------------------------------------------------------------------------
// Browser sessions: a fresh profile per session.

// deviceScaleFactor 2 at half the window's size draws the page as the window at 200 % zoom.
export async function launch({ viewport = { width: 1520, height: 980 }, deviceScaleFactor = 1 } = {}) {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), "qn-page-"));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: "/usr/bin/chromium",
    headless: true,
    args: CHROMIUM_ARGS,
    viewport,
    deviceScaleFactor,
  });
  const origin = await pageServer();
  await context.grantPermissions(["clipboard-read", "clipboard-write"], { origin });
  await context.route((url) => !url.href.startsWith(origin), (route) => route.abort());
  return {
    context,
    origin,
    async close() {
      await context.close();
      fs.rmSync(profile, { recursive: true, force: true });
    },
  };
}

// The page's clock: installed before the page loads and standing still at PAGE_CLOCK_START,
// so that notices and other timers end only when a test moves it (page.clock.runFor), never
// because the machine was slow.
export const PAGE_CLOCK_START = new Date("2026-01-01T01:00:00Z");

// Opens the page with the chosen bridge: "desktop" (core and window), "core-only",
// or "none". Waits until start-up has rendered, after the navigation's `waitUntil` point
// ("load" unless a test holds a subresource that would keep the load event away).
export async function openPage(session, { host = new FakeHost(), bridge = "desktop", before, waitUntil = "load" } = {}) {
  const page = await session.context.newPage();
  await page.clock.install({ time: new Date(PAGE_CLOCK_START.getTime() - 60_000) });
  await page.clock.pauseAt(PAGE_CLOCK_START);
  await page.exposeFunction("__fakeHostInvoke", (command, args) => host.handle(command, args));
  await page.addInitScript((mode) => {
    if (mode === "none") return;
    const bridgeObject = {
      core: {
        invoke(command, args) {
          return window.__fakeHostInvoke(command, args).then((outcome) =>
            outcome.ok ? outcome.value : Promise.reject(outcome.error),
          );
        },
      },
    };
    if (mode === "desktop") bridgeObject.window = {};
    window.__HOST__ = bridgeObject;
  }, bridge);
  if (before) await before(page);
  await page.goto(`${session.origin}/index.html`, { waitUntil });
  await page.waitForFunction(() => document.getElementById("app").children.length > 0);
  return { page, host };
}

// One test's browser: launched, handed over, always closed. `media`, when given, is emulated
// on the page once it has opened (page.emulateMedia: reduced motion, forced colours).
export async function withPage(options, body) {
  const session = await launch(options);
  try {
    const opened = await openPage(session, options);
    if (options.media) await opened.page.emulateMedia(options.media);
    return await body({ ...opened, session });
  } finally {
    await session.close();
  }
}

// ---------------------------------------------------------------------------
// Page helpers.

// The notices shown: text, kind, and how often one was shown when more than once.
export async function toasts(page) {
  return page.$$eval("#toastRegion .toast", (nodes) =>
    nodes.map((node) => ({
      text: node.textContent,
      error: node.classList.contains("is-error"),
      ...(node.querySelector("[data-repeat]") ? { repeat: node.querySelector("[data-repeat]").dataset.repeat } : {}),
    })),
  );
}

export async function waitForToast(page, text) {
  await page.locator("#toastRegion .toast", { hasText: text }).first().waitFor();
}

export async function waitUntil(predicate, what = "condition", timeout = 30_000) {
  const start = Date.now();
  while (!(await predicate())) {
    if (Date.now() - start > timeout) throw new Error(`timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
}

// Waits for the entry animation and any transition to end before measuring or taking a picture:
// a box read mid-animation is off by a fraction of a pixel. Finished, not timed, so a busy machine
// waits longer instead of measuring early.
export const afterAnimation = (page) =>
  page.evaluate(() =>
    Promise.all(
      document
        .getAnimations()
        .filter((animation) => animation.effect?.getComputedTiming().endTime !== Infinity)
        .map((animation) => animation.finished.catch(() => undefined)),
    ),
  );

// Lets pending page work settle: a few round trips through the page's task queue (by
// message, not by timer: the page's timers wait for its clock).
export async function settle(page) {
  for (let i = 0; i < 3; i += 1) {
    await page.evaluate(
      () =>
        new Promise((resolve) => {
          const channel = new MessageChannel();
          channel.port1.onmessage = () => resolve();
          channel.port2.postMessage(null);
        }),
    );
  }
}

export async function text(page, selector) {
  return (await page.locator(selector).first().textContent()).trim();
}
