// The page's help stays out of the way: pressing a control and its answer leave the control where
// the user had it, each notice and status change is told once and alone, and notices neither cover
// the view's buttons nor hold on by a pointer that never moved.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { test } from "node:test";
import {
  FakeHost,
  SIGNED_OUT,
  appError,
  artifactsDir,
  fail,
  installStatus,
  ok,
  settle,
  signedIn,
  toasts,
  waitForToast,
  waitUntil,
  withPage,
} from "./harness.mjs";

// The smallest window, 1280 x 820, as it is and at 200 %.
const WINDOWS = [
  ["100 %", { viewport: { width: 1280, height: 820 } }],
  ["200 %", { viewport: { width: 640, height: 410 }, deviceScaleFactor: 2 }],
];

function withWindow(options, pageOptions, body) {
  return withPage({ ...options, ...pageOptions, media: { reducedMotion: "reduce" } }, body);
}

// Scrolls the page so that the control stands near the window's lower edge, as far as the page
// scrolls, and gives the centre of the control in the window.
async function bringToLowerEdge(page, selector) {
  return page.$eval(selector, (control) => {
    const box = control.getBoundingClientRect();
    window.scrollTo(0, Math.max(0, window.scrollY + box.bottom + 24 - window.innerHeight));
    const now = control.getBoundingClientRect();
    return { x: now.left + now.width / 2, y: now.top + now.height / 2 };
  });
}

const focusedId = (page) => page.evaluate(() => document.activeElement.id || document.activeElement.tagName);
const scrollY = (page) => page.evaluate(() => window.scrollY);

test("pressing a control that turns busy, and its answer, leave the control under the resting pointer and the focus where they were", async () => {
  const notInstalled = { desktop_get_auth: ok(signedIn()), desktop_get_wireguard_install_status: ok(installStatus(false)) };
  const refused = appError("api_request_failed", "x", "error sending request for url (https://api.invalid/)");
  // What is shown, how it is prepared, the control, its command and the answer it gets.
  const cases = [
    [
      "sign-in refused",
      {},
      async (page) => {
        await page.fill("#loginEmailInput", "mia@example.com");
        await page.fill("#loginPasswordInput", "secret-pass");
      },
      "#loginButton", "desktop_login", fail(appError("invalid_credentials", "Email or password is incorrect."))],
    [
      "code request",
      {},
      async (page) => {
        await page.click('[data-auth-tab="register"]');
        await page.fill("#registerEmailInput", "mia@example.com");
        await page.fill("#registerPasswordInput", "abcd1234");
        await page.fill("#registerConfirmPasswordInput", "abcd1234");
      },
      "#sendVerificationCodeButton",
      "desktop_send_verification_code",
      ok({ ok: true, email: "mia@example.com", maskedEmail: "mi***@example.com", expiresAt: "later", debugCode: "482913" }),
    ],
    [
      "registration refused",
      {},
      async (page) => {
        await page.click('[data-auth-tab="register"]');
        await page.evaluate(() => {
          state.verification = { email: "mia@example.com", maskedEmail: "mi***@example.com", expiresAt: null, sent: true, debugCode: null };
          state.pendingRegister = { email: "mia@example.com", password: "abcd1234", planId: "p-a", inviteCode: "" };
          render();
        });
        await page.fill("#registerVerificationCodeInput", "123456");
      },
      "#completeRegisterButton",
      "desktop_register",
      fail(appError("api_request_failed", "x", "Verification code is incorrect.")),
    ],
    ["connect", { desktop_get_auth: ok(signedIn()) }, async () => {}, "#connectButton", "vpn_connect", fail(refused)],
    ["download and install", notInstalled, async () => {}, "#installWireGuardButton", "desktop_download_wireguard_installer", fail(refused)],
  ];
  const seen = [];
  const expected = [];
  for (const [zoom, options] of WINDOWS) {
    for (const [name, answers, prepare, control, command, answer] of cases) {
      const host = new FakeHost(answers);
      await withWindow(options, { host }, async ({ page }) => {
        if (answers.desktop_get_auth) await page.locator(control).waitFor();
        await prepare(page);
        await page.evaluate(() => document.activeElement.blur());
        const centre = await bringToLowerEdge(page, control);
        if (zoom === "200 %") assert.ok((await scrollY(page)) > 0, `${name} at ${zoom}: the page is scrolled`);
        // Where the control stands in the window, whether the pointer reaches it, and the focus.
        const place = async () => [
          ...(await page.evaluate(
            ([selector, x, y]) => {
              // As laid out: the hover look lifts a button that can act by a pixel.
              const control = document.querySelector(selector);
              let top = -window.scrollY;
              for (let node = control; node; node = node.offsetParent) top += node.offsetTop;
              return [Math.round(top), control.contains(document.elementFromPoint(x, y))];
            },
            [control, centre.x, centre.y],
          )),
          await focusedId(page),
        ];
        // Resting on it first: a button under the pointer lifts by its hover look.
        await page.mouse.move(centre.x, centre.y);
        const before = await place();
        let settleAnswer;
        host.once(command, new Promise((resolve) => (settleAnswer = resolve)));
        await page.mouse.click(centre.x, centre.y);
        await waitUntil(async () => host.callsOf(command).length === 1, command);
        await settle(page);
        // While busy its label may be narrower than the pointer's distance from its centre.
        const busy = [(await place())[0], await focusedId(page)];
        settleAnswer(answer);
        await waitUntil(async () => (await toasts(page)).some((t) => t.text !== "正在下载 WireGuard 安装组件..."), `${name}: its answer shown`);
        await settle(page);
        // Where no gap on screen holds the notice it takes a room of its own, below the control or
        // above it with the page scrolled by as much: the control stays where it is.
        seen.push([zoom, name, busy, await place()]);
        expected.push([zoom, name, [before[0], control.slice(1)], [before[0], true, control.slice(1)]]);
      });
    }
  }
  assert.deepEqual(seen, expected);
});

test("while busy a control stays in the focus order, marked, and does nothing when pressed again", async () => {
  const host = new FakeHost();
  await withWindow({}, { host }, async ({ page }) => {
    await page.fill("#loginEmailInput", "mia@example.com");
    await page.fill("#loginPasswordInput", "pw");
    const pending = host.defer("desktop_login");
    await page.focus("#loginButton");
    await page.keyboard.press("Enter");
    await page.locator('#loginButton[aria-disabled="true"][aria-busy="true"]').waitFor();
    assert.equal(await page.$eval("#loginButton", (button) => button.disabled), false);
    await page.keyboard.press("Enter");
    await page.click("#loginButton", { force: true });
    await settle(page);
    assert.equal(host.callsOf("desktop_login").length, 1, "a busy control does not act");
    assert.equal(await focusedId(page), "loginButton");
    pending.reject(appError("invalid_credentials", "Email or password is incorrect."));
    await waitForToast(page, "邮箱或密码错误。");
    assert.equal(await page.getAttribute("#loginButton", "aria-disabled"), null);
    assert.equal(await focusedId(page), "loginButton");
  });
});

test("closing a notice by its button moves neither the page nor the focus", async () => {
  for (const [zoom, options] of WINDOWS) {
    await withWindow(options, { host: new FakeHost() }, async ({ page }) => {
      await page.click('[data-auth-tab="register"]');
      await page.click("#completeRegisterButton"); // no code requested: an error notice
      await page.evaluate(() => document.activeElement.blur());
      const before = await scrollY(page);
      const close = await page.locator("#toastRegion .toast-close").boundingBox();
      await page.mouse.click(close.x + close.width / 2, close.y + close.height / 2);
      await settle(page);
      // The page stays, unless the notice's room at its end goes and the page ends sooner.
      const [after, end] = await page.evaluate(() => [window.scrollY, document.documentElement.scrollHeight - window.innerHeight]);
      assert.ok(after === before || (after < before && after === end), `${zoom}: scrolled from ${before} to ${after}`);
      assert.deepEqual([await toasts(page), await focusedId(page)], [[], "BODY"], zoom);
    });
  }
});

// What a screen reader is told: each addition to the notice log, and the status region's text at
// each change, in order; the notices as drawn are in no live region.
async function listen(page) {
  await page.evaluate(() => {
    window.__told = [];
    const log = document.getElementById("toastLog");
    const status = document.getElementById("statusRegion");
    // One observer for both, so that the records come in the order of the changes.
    const observer = new MutationObserver((records) => {
      for (const record of records) {
        if (record.target === log) for (const node of record.addedNodes) window.__told.push(["notice", node.textContent]);
        else if (status.contains(record.target) && status.textContent) window.__told.push(["status", status.textContent]);
      }
    });
    observer.observe(log, { childList: true });
    observer.observe(status, { childList: true, characterData: true, subtree: true });
  });
  return async () => page.evaluate(() => window.__told.splice(0));
}

test("a refused then a good sign-in, a failed then a good connect: each notice and status change is told alone", async () => {
  const host = new FakeHost({ desktop_login: fail(appError("invalid_credentials", "Email or password is incorrect.")) });
  await withWindow({}, { host }, async ({ page }) => {
    const told = await listen(page);
    const live = await page.evaluate(() =>
      ["toastRegion", "toastLog", "statusRegion"].map((id) => {
        const el = document.getElementById(id);
        return [id, el.getAttribute("role"), el.getAttribute("aria-live"), el.getAttribute("aria-atomic"), el.getAttribute("aria-relevant")];
      }),
    );
    assert.deepEqual(live, [
      ["toastRegion", null, null, null, null],
      ["toastLog", null, "polite", "false", "additions"],
      ["statusRegion", "status", null, "true", null],
    ]);
    const signIn = async () => {
      await page.fill("#loginEmailInput", "mia@example.com");
      await page.fill("#loginPasswordInput", "secret-pass");
      await page.click("#loginButton");
    };
    await signIn();
    await waitForToast(page, "邮箱或密码错误。");
    assert.deepEqual(await told(), [["notice", "邮箱或密码错误。"]]);
    host.answer("desktop_login", ok(signedIn()));
    await signIn();
    await waitForToast(page, "登录成功");
    assert.deepEqual(await told(), [["notice", "登录成功"]]);
    // The close button of the error still shown is in no live region.
    assert.equal(await page.$eval("#toastRegion .toast-close", (el) => el.closest("[aria-live], [role]")), null);

    host.once("vpn_connect", fail(appError("api_request_failed", "x", "error sending request for url (https://api.invalid/)")));
    await page.click("#connectButton");
    await waitForToast(page, "无法连接到服务");
    assert.deepEqual(await told(), [
      ["status", "连接异常"],
      ["notice", "无法连接到服务，请检查网络或稍后重试。"],
    ]);
    await page.click("#connectButton");
    await waitForToast(page, "已连接，已转入后台运行");
    await settle(page);
    assert.deepEqual(await told(), [
      ["notice", "已连接，已转入后台运行"],
      ["status", "已连接"],
    ]);
    // The same error again is told again, once.
    await page.evaluate(() => {
      showToast("无法连接到服务，请检查网络或稍后重试。", "error");
    });
    assert.deepEqual(await told(), [["notice", "无法连接到服务，请检查网络或稍后重试。"]]);
  });
});

// Where the user has the buttons: brought to the window's lower edge, or where the browser scrolls
// the install button when the keyboard reaches it.
const BUTTON_PLACES = [
  ["at the lower edge", (page) => bringToLowerEdge(page, "#installWireGuardButton")],
  [
    "reached by the keyboard",
    async (page) => {
      await page.focus("#installWireGuardButton");
      return page.$eval("#installWireGuardButton", (button) => {
        const box = button.getBoundingClientRect();
        return { x: box.left + box.width / 2, y: box.top + box.height / 2 };
      });
    },
  ],
];

test("three failed downloads 3 s apart leave one counted notice, clear of the install and refresh buttons", async () => {
  fs.mkdirSync(artifactsDir, { recursive: true });
  const cases = WINDOWS.flatMap(([zoom, options]) => BUTTON_PLACES.map(([where, bring]) => [`${zoom}, ${where}`, options, bring]));
  for (const [zoom, options, bring] of cases) {
    const host = new FakeHost({
      desktop_get_auth: ok(signedIn()),
      desktop_get_wireguard_install_status: ok(installStatus(false)),
      desktop_download_wireguard_installer: fail(appError("wireguard_download_failed", "Failed to download the WireGuard installer from the mirror")),
    });
    await withWindow(options, { host }, async ({ page }) => {
      const centre = await bring(page);
      const failure = "WireGuard 安装组件下载失败，请稍后重试。";
      for (let attempt = 1; attempt <= 3; attempt += 1) {
        if (attempt > 1) await page.clock.runFor(3000);
        await page.mouse.click(centre.x, centre.y);
        await waitUntil(async () => host.callsOf("desktop_download_wireguard_installer").length === attempt, `download ${attempt}`);
        await waitUntil(async () => (await page.getAttribute("#installWireGuardButton", "aria-disabled")) === null, "the chain ended");
        await settle(page);
      }
      // The error, counted, is the newest each time it comes again: after the latest progress
      // notice, where there is room for both.
      const shown = await toasts(page);
      assert.deepEqual(shown, [
        { text: "正在下载 WireGuard 安装组件...", error: false },
        { text: failure, error: true, repeat: "3 次" },
      ].slice(-shown.length), zoom);
      const hits = await page.evaluate(() =>
        ["#installWireGuardButton", "#refreshWireGuardButton"].map((selector) => {
          const box = document.querySelector(selector).getBoundingClientRect();
          const hit = document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2);
          return [selector, hit && hit.closest(selector) ? "the button" : hit && hit.outerHTML.slice(0, 60)];
        }),
      );
      assert.deepEqual(hits, [
        ["#installWireGuardButton", "the button"],
        ["#refreshWireGuardButton", "the button"],
      ], zoom);
      await page.screenshot({ path: path.join(artifactsDir, `notices-clear-of-buttons-${zoom.replace(/[ %,]+/g, "-")}.png`) });
      // The next click reaches the button, not a notice.
      await page.mouse.click(centre.x, centre.y);
      await waitUntil(async () => host.callsOf("desktop_download_wireguard_installer").length === 4, "download 4");
    });
  }
});

test("a notice that goes under a resting pointer brings no other there, and one the pointer never moved onto ends 15 s after it was shown", async () => {
  await withWindow({}, { host: new FakeHost({ desktop_get_auth: ok(SIGNED_OUT) }) }, async ({ page }) => {
    await page.evaluate(() => {
      showToast("无法连接到服务，请检查网络或稍后重试。", "error");
      showToast("已复制");
    });
    // The pointer moves onto the newer notice, below the error, and rests there.
    const newer = await page.locator("#toastRegion .toast:not(.is-error)").boundingBox();
    const point = { x: newer.x + newer.width / 2, y: newer.y + newer.height / 2 };
    await page.mouse.move(point.x, point.y, { steps: 4 });
    await page.clock.runFor(2600);
    // The newer notice went; the error did not slide down under the pointer.
    await settle(page);
    assert.equal(await page.evaluate(({ x, y }) => Boolean(document.elementFromPoint(x, y).closest("#toastRegion")), point), false);
    assert.equal(await page.$eval("#toastRegion .toast.is-error", (el) => el.matches(":hover")), false);
    await page.clock.runFor(15_000 - 2600 - 1);
    assert.equal((await toasts(page)).length, 1);
    await page.clock.runFor(1);
    assert.deepEqual(await toasts(page), []);

    // A pointer that moves onto it does hold it, until it leaves.
    await page.evaluate(() => showToast("无法连接到服务，请检查网络或稍后重试。", "error"));
    const error = await page.locator("#toastRegion .toast").boundingBox();
    await page.mouse.move(error.x + 10, error.y + 10, { steps: 4 });
    await page.clock.runFor(60_000);
    assert.equal((await toasts(page)).length, 1, "held while the pointer is on it");
    await page.mouse.move(5, 5, { steps: 4 });
    await page.clock.runFor(15_000);
    assert.deepEqual(await toasts(page), []);
  });
});
