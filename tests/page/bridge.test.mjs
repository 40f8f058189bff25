// The shells' bridge script in Chromium, over a stub of each transport:
// WebView2's chrome.webview (answers and events come back as messages) and
// WebKit's message handler (one reply per message).
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { after, before, test } from "node:test";
import { launch, repoRoot } from "./harness.mjs";

const bridgeSource = fs.readFileSync(path.join(repoRoot, "native/src/lib/context/bridge.js"), "utf8");

// Stands in for chrome.webview: records what the page posts (as the runtime
// does, a copy of the value) and lets the test post answers to the page.
function stubWebView2() {
  const listeners = [];
  const posted = [];
  window.chrome = window.chrome || {};
  window.chrome.webview = {
    postMessage(value) {
      posted.push({ type: typeof value, value: structuredClone(value) });
    },
    addEventListener(type, listener) {
      if (type === "message") listeners.push(listener);
    },
    removeEventListener() {},
  };
  window.__stub = {
    posted,
    answer(data) {
      for (const listener of listeners) listener({ data });
    },
  };
}

// Stands in for WebKit's handler: each message's reply is "1" or "0" and JSON.
function stubWebKit() {
  const posted = [];
  window.webkit = {
    messageHandlers: {
      qnHost: {
        postMessage(text) {
          posted.push(text);
          const message = JSON.parse(text);
          return Promise.resolve(message.cmd === "fails" ? '0{"code":"x"}' : `1${JSON.stringify({ echoed: message.args })}`);
        },
      },
    },
  };
  window.__stub = { posted };
}

let session;
before(async () => {
  session = await launch();
});
after(async () => {
  await session.close();
});

async function pageWith(stub) {
  const page = await session.context.newPage();
  await page.addInitScript(stub);
  await page.addInitScript(bridgeSource);
  await page.goto(`${session.origin}/blank`);
  return page;
}

test("WebView2: a call posts the object {kind, id, cmd, args} and settles from the answer with its id", async () => {
  const page = await pageWith(stubWebView2);
  try {
    const outcome = await page.evaluate(async () => {
      const host = window.__HOST__;
      const first = host.core.invoke("desktop_login", { request: { email: "a@b.c" } });
      const second = host.core.invoke("vpn_get_status");
      const third = host.core.invoke("vpn_connect", { request: { nodeId: "n1" } });
      const posted = window.__stub.posted.map((entry) => entry);
      // Out of order, with a stray answer for no call and a second answer for a settled one.
      window.__stub.answer({ id: 2, ok: true, value: { phase: "idle" } });
      window.__stub.answer({ id: 99, ok: true, value: "stray" });
      window.__stub.answer({ id: 3, ok: false, value: { code: "auth_required", message: "m", details: null, retryable: false } });
      window.__stub.answer({ id: 1, ok: true, value: { loggedIn: true } });
      window.__stub.answer({ id: 1, ok: false, value: "late" });
      const settled = await Promise.allSettled([first, second, third]);
      return { posted, settled, hasWindow: "window" in host, frozen: Object.isFrozen(host.core) };
    });
    assert.deepEqual(outcome.posted, [
      { type: "object", value: { kind: "invoke", id: 1, cmd: "desktop_login", args: { request: { email: "a@b.c" } } } },
      { type: "object", value: { kind: "invoke", id: 2, cmd: "vpn_get_status", args: {} } },
      { type: "object", value: { kind: "invoke", id: 3, cmd: "vpn_connect", args: { request: { nodeId: "n1" } } } },
    ]);
    assert.deepEqual(outcome.settled, [
      { status: "fulfilled", value: { loggedIn: true } },
      { status: "fulfilled", value: { phase: "idle" } },
      { status: "rejected", reason: { code: "auth_required", message: "m", details: null, retryable: false } },
    ]);
    assert.equal(outcome.hasWindow, true);
    assert.equal(outcome.frozen, true);
  } finally {
    await page.close();
  }
});

test("WebView2: a rejection with a text, and a post the transport refuses", async () => {
  const page = await pageWith(stubWebView2);
  try {
    const outcome = await page.evaluate(async () => {
      const missing = window.__HOST__.core.invoke("no_such_command", {});
      window.__stub.answer({ id: 1, ok: false, value: "Command no_such_command not found" });
      const unposted = window.__HOST__.core.invoke("desktop_login", { request: { f() {} } });
      return Promise.allSettled([missing, unposted]).then((all) =>
        all.map((entry) => ({ status: entry.status, reason: typeof entry.reason === "string" ? entry.reason.split(":")[0] : entry.reason })),
      );
    });
    assert.deepEqual(outcome, [
      { status: "rejected", reason: "Command no_such_command not found" },
      { status: "rejected", reason: "DataCloneError" },
    ]);
  } finally {
    await page.close();
  }
});

test("WebView2: an event arrives as a window event with its payload", async () => {
  const page = await pageWith(stubWebView2);
  try {
    const detail = await page.evaluate(() => {
      const seen = new Promise((resolve) => window.addEventListener("vpn://status", (event) => resolve(event.detail)));
      window.__stub.answer({ event: "vpn://status", payload: { phase: "connected", bridgeMessage: "已连接到节点" } });
      return seen;
    });
    assert.deepEqual(detail, { phase: "connected", bridgeMessage: "已连接到节点" });
  } finally {
    await page.close();
  }
});

test("WebKit: the same script posts JSON text and settles from each message's reply", async () => {
  const page = await pageWith(stubWebKit);
  try {
    const outcome = await page.evaluate(async () => {
      const settled = await Promise.allSettled([
        window.__HOST__.core.invoke("echo", { request: 1 }),
        window.__HOST__.core.invoke("fails"),
      ]);
      return { settled, posted: window.__stub.posted };
    });
    assert.deepEqual(outcome.settled, [
      { status: "fulfilled", value: { echoed: { request: 1 } } },
      { status: "rejected", reason: { code: "x" } },
    ]);
    assert.deepEqual(outcome.posted, [
      JSON.stringify({ kind: "invoke", id: 1, cmd: "echo", args: { request: 1 } }),
      JSON.stringify({ kind: "invoke", id: 2, cmd: "fails", args: {} }),
    ]);
  } finally {
    await page.close();
  }
});

test("without a transport there is no bridge, so the page runs in preview mode", async () => {
  const page = await pageWith(() => {});
  try {
    assert.equal(await page.evaluate(() => "__HOST__" in window), false);
  } finally {
    await page.close();
  }
});
