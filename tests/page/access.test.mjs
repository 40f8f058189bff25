// The page for every user: axe over each state, the focus after each keyboard action, what a
// screen reader is told, high contrast, reduced motion, 200 % zoom, legible buttons and fields,
// and error notices that stay long enough to be read.
import assert from "node:assert/strict";
import fs from "node:fs";
import { createRequire } from "node:module";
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
  text,
  toasts,
  tunnel,
  vpnStatus,
  waitForToast,
  waitUntil,
  withPage,
} from "./harness.mjs";

const AXE_SCRIPT = createRequire(import.meta.url).resolve("axe-core/axe.min.js");
const WCAG_TAGS = ["wcag2a", "wcag2aa", "wcag21a", "wcag21aa", "wcag22aa"];

// axe hands its result over on a timer, and the page's clock stands still: it is moved a
// millisecond at a time until axe is done, far too little for any notice to end.
async function axeViolations(page) {
  if (!(await page.evaluate(() => typeof window.axe === "object"))) await page.addScriptTag({ path: AXE_SCRIPT });
  let done = false;
  const run = page.evaluate(
    (tags) =>
      window.axe
        .run(document, { runOnly: { type: "tag", values: tags } })
        .then((result) => result.violations.map((v) => `${v.id}: ${v.nodes.map((n) => n.target.join(" ")).join(", ")}`)),
    WCAG_TAGS,
  );
  run.then(
    () => (done = true),
    () => (done = true),
  );
  while (!done) await page.clock.runFor(1);
  return run;
}

// What has the focus, named as a person would find it again.
const focused = (page) =>
  page.evaluate(() => {
    const el = document.activeElement;
    if (!el || el === document.body) return "body";
    if (el.id) return `#${el.id}`;
    for (const name of ["data-view", "data-auth-tab", "data-toggle-setting", "data-window-action"]) {
      if (el.hasAttribute(name)) return `[${name}=${el.getAttribute(name)}]`;
    }
    if (el.matches("[data-focus-heading]")) return `heading ${el.textContent.trim()}`;
    if (el.matches(".toast-close")) return "notice close";
    return el.outerHTML.slice(0, 60);
  });

// Whether the focused control is fully in view and not under the sticky title bar.
const focusInView = (page) =>
  page.evaluate(() => {
    const el = document.activeElement;
    if (!el || el === document.body) return { covered: false, outside: false };
    const box = el.getBoundingClientRect();
    const bar = document.querySelector(".window-chrome");
    const inBar = bar.contains(el);
    const barBottom = bar.getBoundingClientRect().bottom;
    return {
      covered: !inBar && box.top < barBottom - 0.5,
      outside: box.top < -0.5 || box.bottom > window.innerHeight + 0.5,
    };
  });

async function press(page, key, times = 1) {
  for (let i = 0; i < times; i += 1) await page.keyboard.press(key);
  await settle(page);
}

// Tab presses until the control has the focus (a person looking for it), at most a page's worth.
async function tabTo(page, name) {
  for (let i = 0; i < 30; i += 1) {
    if ((await focused(page)) === name) return;
    await page.keyboard.press("Tab");
  }
  assert.fail(`${name} not reached by Tab`);
}

// ---------------------------------------------------------------------------
// Pixels: screenshots decoded by a canvas in a page of their own (no clock, no app).

async function decoder(session) {
  const page = await session.context.newPage();
  await page.goto(`${session.origin}/blank`);
  return {
    async pixels(png) {
      return page.evaluate(async (base64) => {
        const bytes = Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
        const bitmap = await createImageBitmap(new Blob([bytes], { type: "image/png" }));
        const canvas = new OffscreenCanvas(bitmap.width, bitmap.height);
        const context = canvas.getContext("2d");
        context.drawImage(bitmap, 0, 0);
        return { width: bitmap.width, height: bitmap.height, data: Array.from(context.getImageData(0, 0, bitmap.width, bitmap.height).data) };
      }, png.toString("base64"));
    },
  };
}

function luminance([r, g, b]) {
  const channel = (c) => {
    const v = c / 255;
    return v <= 0.04045 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4;
  };
  return 0.2126 * channel(r) + 0.7152 * channel(g) + 0.0722 * channel(b);
}

function contrast(a, b) {
  const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x);
  return (hi + 0.05) / (lo + 0.05);
}

const pixelAt = (image, x, y) => image.data.slice((y * image.width + x) * 4, (y * image.width + x) * 4 + 3);

// The lowest contrast between a control's text and any point of the background behind its text:
// the control is taken with its text and with the text made transparent; where they differ is text.
async function textContrast(page, decode, selector, hide) {
  const control = page.locator(selector);
  const withText = await decode.pixels(await control.screenshot());
  const style = await page.addStyleTag({ content: hide });
  const without = await decode.pixels(await control.screenshot());
  await style.evaluate((node) => node.remove());
  let [left, top, right, bottom] = [Infinity, Infinity, -1, -1];
  let text = null;
  for (let y = 0; y < withText.height; y += 1) {
    for (let x = 0; x < withText.width; x += 1) {
      const a = pixelAt(withText, x, y);
      const b = pixelAt(without, x, y);
      if (Math.max(...a.map((v, i) => Math.abs(v - b[i]))) < 24) continue;
      [left, top, right, bottom] = [Math.min(left, x), Math.min(top, y), Math.max(right, x), Math.max(bottom, y)];
      // The text's own colour: where it covers the background most (the glyphs' cores).
      if (!text || Math.abs(luminance(a) - luminance(b)) > Math.abs(luminance(text.fg) - luminance(text.bg))) text = { fg: a, bg: b };
    }
  }
  assert.ok(text, `${selector}: text found in the picture`);
  let lowest = Infinity;
  for (let y = top; y <= bottom; y += 1) {
    for (let x = left; x <= right; x += 1) lowest = Math.min(lowest, contrast(text.fg, pixelAt(without, x, y)));
  }
  return lowest;
}

// ---------------------------------------------------------------------------

test("axe finds no WCAG A/AA violation in any view or notice state", async () => {
  const host = new FakeHost({
    desktop_get_wireguard_install_status: ok(installStatus(false)),
    desktop_send_verification_code: ok({ ok: true, email: "mia@example.com", maskedEmail: "mi***@example.com", expiresAt: "later", debugCode: "482913" }),
    vpn_connect: ok(vpnStatus("connected", { activeTunnel: tunnel({ stats: { latestHandshake: "4 seconds ago", transfer: "1.2 MiB received, 0.3 MiB sent" } }) })),
  });
  await withPage({ host }, async ({ page }) => {
    let login = null;
    let connect = null;
    const fill = async (pairs) => {
      for (const [id, value] of pairs) await page.fill(id, value);
    };
    const states = [
      ["sign-in", async () => {}],
      ["sign-in with an error notice", () => page.click("#loginButton")],
      ["registration", () => page.click('[data-auth-tab="register"]')],
      [
        "registration with its code sent, the code line and a notice",
        async () => {
          await fill([
            ["#registerEmailInput", "mia@example.com"],
            ["#registerPasswordInput", "abcd1234"],
            ["#registerConfirmPasswordInput", "abcd1234"],
          ]);
          await page.click("#sendVerificationCodeButton");
          await waitForToast(page, "验证码已生成");
        },
      ],
      [
        "sign-in while busy",
        async () => {
          await page.click('[data-auth-tab="login"]');
          login = host.defer("desktop_login");
          await fill([
            ["#loginEmailInput", "mia@example.com"],
            ["#loginPasswordInput", "pw"],
          ]);
          await page.click("#loginButton");
          await page.locator('#loginButton[aria-disabled="true"]').waitFor();
        },
      ],
      [
        "signed in, WireGuard missing, a success notice",
        async () => {
          await page.keyboard.press("Escape");
          login.resolve(signedIn());
          await waitForToast(page, "登录成功");
        },
      ],
      [
        "WireGuard being installed",
        async () => {
          host.defer("desktop_download_wireguard_installer");
          await page.click("#installWireGuardButton");
          await page.locator('#installWireGuardButton[aria-disabled="true"]').waitFor();
        },
      ],
      [
        "a connect under way: its button busy, refresh and sign-out waiting",
        async () => {
          await page.evaluate(() => {
            state.ui.wireguardBusy = false;
            state.wireguardInstall = { ...state.wireguardInstall, installed: true };
            render();
          });
          connect = host.defer("vpn_connect");
          await page.click("#connectButton");
          await page.locator('#connectButton[aria-busy="true"]').waitFor();
        },
      ],
      [
        "connected, with the connect notice and the announcement",
        async () => {
          connect.resolve(host.answers.vpn_connect.value);
          await waitForToast(page, "已连接");
        },
      ],
      [
        "a failed disconnect: the error status and its notice",
        async () => {
          host.once("vpn_disconnect", fail(appError("api_request_failed", "x", "error sending request for url (https://api.invalid/)")));
          await page.click("#connectButton");
          await waitForToast(page, "无法连接到服务");
        },
      ],
      ...["account", "recharge", "share-money", "share-app", "support", "settings"].map((view) => [
        `the ${view} view`,
        () => page.click(`[data-view="${view}"]`),
      ]),
    ];
    const found = [];
    for (const [name, show] of states) {
      await show();
      await settle(page);
      for (const violation of await axeViolations(page)) found.push(`${name}: ${violation}`);
    }
    assert.deepEqual(found, []);
  });
});

test("after each action of a keyboard journey the focus is on the control used, busy or not, else on the new view's heading", async () => {
  const host = new FakeHost();
  await withPage({ host }, async ({ page }) => {
    const journey = [];
    const step = async (what, act) => {
      await act();
      await settle(page);
      journey.push([what, await focused(page), await focusInView(page)]);
    };
    const inView = { covered: false, outside: false };
    await tabTo(page, "#loginEmailInput");
    await page.keyboard.type("mia@example.com");
    await press(page, "Tab");
    await page.keyboard.type("secret-pass");
    await press(page, "Tab");
    const pending = host.defer("desktop_login");
    await step("sign-in sent", () => press(page, "Enter"));
    pending.reject(appError("invalid_credentials", "Email or password is incorrect."));
    await waitForToast(page, "邮箱或密码错误。");
    await step("sign-in refused", async () => {});
    // The render emptied the fields: back to them, and a second try.
    await step("back to the e-mail field", () => press(page, "Shift+Tab", 2));
    await page.keyboard.type("mia@example.com");
    await press(page, "Tab");
    await page.keyboard.type("secret-pass");
    await press(page, "Tab");
    await step("signed in", async () => {
      await press(page, "Enter");
      await waitForToast(page, "登录成功");
    });
    await step("Tab from the heading", () => press(page, "Tab"));
    await step("connected", async () => {
      await press(page, "Enter");
      await waitForToast(page, "已连接");
    });
    await step("disconnected", async () => {
      await press(page, "Enter");
      await waitUntil(async () => (await page.textContent("#connectButton")).trim() === "连接", "the connect label");
    });
    await step("back to the sidebar", () => press(page, "Shift+Tab", 2));
    await step("settings opened", () => press(page, "Enter"));
    await step("to the first switch", () => press(page, "Tab", 2));
    await step("switched with Space", () => press(page, " "));
    await step("switched back with Enter", () => press(page, "Enter"));
    await step("to the sign-out", () => press(page, "Shift+Tab"));
    await step("signed out", async () => {
      await press(page, "Enter");
      await page.locator(".auth-shell").waitFor();
    });
    await step("Tab from the heading", () => press(page, "Tab"));
    await step("back to the registration tab", () => press(page, "Shift+Tab"));
    await step("registration tab chosen", () => press(page, "Enter"));
    assert.deepEqual(journey, [
      ["sign-in sent", "#loginButton", inView],
      ["sign-in refused", "#loginButton", inView],
      ["back to the e-mail field", "#loginEmailInput", inView],
      ["signed in", "heading 连接中心", inView],
      ["Tab from the heading", "#connectButton", inView],
      ["connected", "#connectButton", inView],
      ["disconnected", "#connectButton", inView],
      ["back to the sidebar", "[data-view=settings]", inView],
      ["settings opened", "[data-view=settings]", inView],
      ["to the first switch", "[data-toggle-setting=autoReconnect]", inView],
      ["switched with Space", "[data-toggle-setting=autoReconnect]", inView],
      ["switched back with Enter", "[data-toggle-setting=autoReconnect]", inView],
      ["to the sign-out", "#logoutButton", inView],
      ["signed out", "heading 登录", inView],
      ["Tab from the heading", "#loginEmailInput", inView],
      ["back to the registration tab", "[data-auth-tab=register]", inView],
      ["registration tab chosen", "[data-auth-tab=register]", inView],
    ]);
    assert.equal(await text(page, ".auth-panel h2"), "注册");
    assert.deepEqual(host.commands().filter((c) => c.startsWith("vpn_c") || c.startsWith("vpn_d")), ["vpn_connect", "vpn_disconnect"]);
  });
});

test("a view opened from the sidebar starts at its top, with the focus still on its entry and in view", async () => {
  const host = new FakeHost({ desktop_get_auth: ok(signedIn()) });
  await withPage({ host, viewport: { width: 1520, height: 600 } }, async ({ page }) => {
    // Scrolled down to the end of the connect view, a sidebar entry is chosen.
    await page.evaluate(() => window.scrollTo(0, document.documentElement.scrollHeight));
    await page.focus('[data-view="recharge"]');
    await press(page, "Enter");
    const top = await page.evaluate(() => {
      const padding = parseFloat(getComputedStyle(document.documentElement).scrollPaddingTop);
      return document.querySelector(".workspace").getBoundingClientRect().top >= padding - 0.5;
    });
    assert.ok(top, "the new view's top is below the title bar, not above the window");
    assert.deepEqual(await focusInView(page), { covered: false, outside: false });
    assert.equal(await focused(page), "[data-view=recharge]");
  });
});

test("a screen reader reads the switches' states, the current entry and tab, the code field's name and status changes", async () => {
  const host = new FakeHost({ desktop_get_auth: ok(signedIn()) });
  await withPage({ host }, async ({ page, session }) => {
    const cdp = await session.context.newCDPSession(page);
    // The browser's own accessibility tree: role, name and states of the controls matching a selector.
    const ax = async (selector) => {
      const { root } = await cdp.send("DOM.getDocument", { depth: 0 });
      const { nodeIds } = await cdp.send("DOM.querySelectorAll", { nodeId: root.nodeId, selector });
      const nodes = [];
      for (const nodeId of nodeIds) {
        const { nodes: [node] } = await cdp.send("Accessibility.getPartialAXTree", { nodeId, fetchRelatives: false });
        const states = Object.fromEntries((node.properties || []).filter((p) => p.name === "checked").map((p) => [p.name, p.value.value]));
        nodes.push({ role: node.role.value, name: node.name?.value, ...states, ...(node.ignored ? { ignored: true } : {}) });
      }
      return nodes;
    };
    await page.click('[data-view="settings"]');
    const switches = [
      { role: "switch", name: "自动重连 掉线后自动恢复连接", checked: "true" },
      { role: "switch", name: "开机启动 系统启动后自动打开客户端", checked: "false" },
      { role: "switch", name: "桌面通知 连接状态变化时提醒", checked: "true" },
    ];
    assert.deepEqual(await ax(".setting-row"), switches);
    await page.click('[data-toggle-setting="launchAtBoot"]');
    switches[1].checked = "true";
    assert.deepEqual(await ax(".setting-row"), switches);
    // Chromium's tree for the test protocol leaves aria-current out; the markup carries it on the one current entry.
    const current = () => page.$$eval("[aria-current]", (nodes) => nodes.map((n) => [n.textContent, n.getAttribute("aria-current")]));
    assert.deepEqual(await current(), [["设置", "page"]]);
    await page.click('[data-view="account"]');
    assert.deepEqual(await current(), [["账户", "page"]]);

    // Connection changes and sign-out reach the polite status region, each alone; notices their
    // polite log, one line each.
    const region = () =>
      page.evaluate(() => [
        document.getElementById("statusRegion").textContent,
        Array.from(document.querySelectorAll("#toastLog > *"), (line) => line.textContent),
      ]);
    await page.click('[data-view="connect"]');
    await page.click("#connectButton");
    await waitForToast(page, "已连接");
    assert.deepEqual(await region(), ["已连接", ["已连接，已转入后台运行"]]);
    assert.deepEqual(await ax("#statusRegion"), [{ role: "status", name: "" }]);
    await page.clock.runFor(2600);
    assert.deepEqual(await region(), ["", []]);
    await page.click("#connectButton");
    await waitUntil(async () => (await region())[0] === "未连接", "the disconnect announced");
    await page.click("#connectButton");
    await waitForToast(page, "已连接");
    host.once("vpn_disconnect", fail(appError("api_request_failed", "x", "error sending request")));
    await page.click("#connectButton");
    await waitForToast(page, "无法连接到服务");
    assert.deepEqual(await region(), ["连接异常", ["已连接，已转入后台运行", "无法连接到服务，请检查网络或稍后重试。"]]);
    await page.keyboard.press("Escape");
    await page.clock.runFor(2600);
    await page.click("#logoutButton");
    await page.locator(".auth-shell").waitFor();
    assert.deepEqual(await region(), ["已退出账号", []]);

    await page.click('[data-auth-tab="register"]');
    assert.deepEqual(await current(), [["注册", "page"]]);
    assert.deepEqual(await ax("#registerVerificationCodeInput"), [{ role: "textbox", name: "验证码" }]);
  });
});

test("forced colours show each switch's state and the focused field", async () => {
  fs.mkdirSync(artifactsDir, { recursive: true });
  const host = new FakeHost({ desktop_get_auth: ok(SIGNED_OUT) });
  await withPage({ host, media: { forcedColors: "active", reducedMotion: "reduce" } }, async ({ page, session }) => {
    const decode = await decoder(session);
    // The system colours as the screen shows them (some have an alpha), painted on a swatch.
    const system = {};
    for (const name of ["Highlight", "HighlightText", "ButtonText", "Canvas"]) {
      const swatch = await page.evaluateHandle((colour) => {
        const el = document.createElement("div");
        el.style.cssText = `position: fixed; inset: 0 auto auto 0; width: 8px; height: 8px; z-index: 99; forced-color-adjust: none; background: ${colour}`;
        document.body.append(el);
        return el;
      }, name);
      system[name] = pixelAt(await decode.pixels(await page.screenshot({ clip: { x: 4, y: 4, width: 1, height: 1 } })), 0, 0);
      await swatch.evaluate((el) => el.remove());
    }
    const near = (a, b) => a.every((v, i) => Math.abs(v - b[i]) <= 8);

    // The focused field: a Highlight ring outside its border, none without the focus.
    await page.click('[data-auth-tab="register"]');
    const field = page.locator("#registerEmailInput");
    const box = await field.boundingBox();
    const clip = { x: box.x - 4, y: box.y - 4, width: box.width + 8, height: box.height + 8 };
    const ring = async () => {
      const image = await decode.pixels(await page.screenshot({ clip }));
      // Along the middle of the top and bottom edges, 1 to 3 px outside the field's box.
      const x = Math.round(image.width / 2);
      return [1, 2, 3].flatMap((d) => [pixelAt(image, x, 4 - d), pixelAt(image, x, image.height - 5 + d)]).some((p) => near(p, system.Highlight));
    };
    assert.equal(await ring(), false, "no ring without the focus");
    await field.focus();
    assert.equal(await ring(), true, "a Highlight ring on the focused field");
    await page.screenshot({ path: path.join(artifactsDir, "forced-colours-register.png") });

    await page.evaluate((auth) => {
      state.auth = auth;
      state.currentView = "settings";
      render();
    }, signedIn());
    await page.screenshot({ path: path.join(artifactsDir, "forced-colours-settings.png") });
    // Each switch: where the knob is and what the track is, read from the picture.
    // On: a HighlightText knob at the right of a Highlight track; off: a ButtonText knob at the
    // left of a Canvas track.
    const looks = [];
    for (const key of ["autoReconnect", "launchAtBoot", "desktopNotifications"]) {
      const image = await decode.pixels(await page.locator(`[data-toggle-setting="${key}"] .setting-switch`).screenshot());
      const y = Math.round(image.height / 2);
      const [left, right] = [pixelAt(image, 13, y), pixelAt(image, image.width - 14, y)];
      const on = near(left, system.Highlight) && near(right, system.HighlightText);
      const off = near(left, system.ButtonText) && near(right, system.Canvas);
      looks.push([key, on ? "on" : off ? "off" : `unclear ${left} ${right}`]);
    }
    assert.deepEqual(looks, [
      ["autoReconnect", "on"],
      ["launchAtBoot", "off"],
      ["desktopNotifications", "on"],
    ]);
    assert.ok(contrast(system.Highlight, system.HighlightText) >= 3 && contrast(system.ButtonText, system.Canvas) >= 3);
    // The current entry is marked, and buttons have edges.
    const marks = await page.evaluate(() =>
      [".sidebar-nav-item.is-active", ".sidebar-nav-item:not(.is-active)", "#logoutButton", ".window-action"].map((selector) => {
        const style = getComputedStyle(document.querySelector(selector));
        return [style.backgroundColor, style.borderTopStyle];
      }),
    );
    assert.notEqual(marks[0][0], marks[1][0], "the current entry looks unlike the others");
    assert.deepEqual(
      marks.map((m) => m[1]),
      ["solid", "solid", "solid", "solid"],
    );
  });
});

test("with reduced motion nothing animates: no entry animation, no transition", async () => {
  await withPage({ host: new FakeHost({ desktop_get_auth: ok(signedIn()) }) }, async ({ page }) => {
    const running = () => page.evaluate(() => document.getAnimations().length);
    // Without the preference the views fade in: the count below can see an animation.
    await page.click('[data-view="settings"]');
    assert.ok((await running()) > 0, "the entry animation runs without the preference");
    await page.emulateMedia({ reducedMotion: "reduce" });
    const seen = [];
    for (const act of [
      () => page.click('[data-view="account"]'),
      () => page.click('[data-view="settings"]'),
      () => page.click('[data-toggle-setting="launchAtBoot"]'),
      () => page.hover("#logoutButton"),
      () => page.focus(".setting-row"),
    ]) {
      await act();
      seen.push(await running());
    }
    assert.deepEqual(seen, [0, 0, 0, 0, 0]);
    await page.evaluate(() => {
      state.auth = { loggedIn: false, token: null, user: null, subscription: null, deviceFingerprint: null };
      render();
    });
    await page.focus("#loginEmailInput");
    await page.click('[data-auth-tab="register"]');
    assert.equal(await running(), 0);
  });
});

test("at 200 % zoom no control that Tab or Shift+Tab reaches is under the title bar", async () => {
  fs.mkdirSync(artifactsDir, { recursive: true });
  // The smallest window, 1280 x 820, at 200 %.
  const zoom = { viewport: { width: 640, height: 410 }, deviceScaleFactor: 2 };
  const walk = async (page, key, count) => {
    const problems = [];
    for (let i = 0; i < count; i += 1) {
      await page.keyboard.press(key);
      const where = await focusInView(page);
      if (where.covered || where.outside) problems.push(`${key} ${i + 1}: ${await focused(page)} ${JSON.stringify(where)}`);
    }
    return problems;
  };
  for (const [shell, auth] of [
    ["registration", SIGNED_OUT],
    ["signed-in shell", signedIn()],
  ]) {
    const host = new FakeHost({ desktop_get_auth: ok(auth) });
    await withPage({ ...zoom, host, media: { reducedMotion: "reduce" } }, async ({ page }) => {
      if (auth === SIGNED_OUT) await page.click('[data-auth-tab="register"]');
      else await page.click('[data-view="settings"]');
      const stops = await page.evaluate(() => document.querySelectorAll("#app button, #app input, #app select").length);
      // Down to the end and back up to the start, twice round.
      const problems = [...(await walk(page, "Tab", stops + 1)), ...(await walk(page, "Shift+Tab", 2 * stops))];
      assert.deepEqual(problems, [], shell);
      const bar = await page.locator(".window-chrome").boundingBox();
      assert.ok(bar.height > 140, `${shell}: the bar is stacked at this width (${bar.height} px)`);
      await page.screenshot({ path: path.join(artifactsDir, `zoom-200-${shell.replace(/ /g, "-")}.png`) });
    });
  }
});

test("button texts reach 4.5:1 at every point of their gradient; placeholders 4.5:1, field edges 3:1", async () => {
  const host = new FakeHost({ desktop_get_wireguard_install_status: ok(installStatus(false)) });
  await withPage({ host, media: { reducedMotion: "reduce" } }, async ({ page, session }) => {
    const decode = await decoder(session);
    const hideText = (selector) => `${selector} { color: transparent !important; }`;
    const measured = [];
    const measure = async (name, selector) => measured.push([name, await textContrast(page, decode, selector, hideText(selector))]);

    await measure("sign-in", "#loginButton");
    // Placeholder against the field's fill.
    measured.push(["placeholder", await textContrast(page, decode, "#loginEmailInput", "#loginEmailInput::placeholder { color: transparent !important; }")]);
    // The field's edge against the card just outside it, along the middle of its top edge.
    const field = await page.locator("#loginEmailInput").boundingBox();
    const strip = await decode.pixels(
      await page.screenshot({ clip: { x: Math.round(field.x + field.width / 2), y: Math.round(field.y) - 4, width: 1, height: 7 } }),
    );
    // The edge is the row that stands out most from the card 4 px above the field.
    const card = pixelAt(strip, 0, 0);
    measured.push(["field edge", Math.max(...[3, 4, 5].map((y) => contrast(pixelAt(strip, 0, y), card)))]);

    await page.click('[data-auth-tab="register"]');
    await measure("registration", "#completeRegisterButton");
    await page.evaluate((auth) => {
      state.auth = auth;
      render();
    }, signedIn());
    await measure("connect", "#connectButton");
    await measure("install", "#installWireGuardButton");
    await page.evaluate((status) => {
      state.status = status;
      render();
    }, vpnStatus("connected", { activeTunnel: tunnel() }));
    await measure("disconnect", "#connectButton");
    await page.click('[data-view="share-money"]');
    await measure("copy link", ".action-button:not(.is-secondary)");

    const floors = { placeholder: 4.5, "field edge": 3 };
    const short = measured.filter(([name, value]) => value < (floors[name] ?? 4.5));
    assert.deepEqual(short, [], JSON.stringify(measured));
  });
});

test("an error notice stays 10 s and more, while hovered or focused too, until Escape or its close button; others keep 2.6 s", async () => {
  const host = new FakeHost();
  await withPage({ host }, async ({ page }) => {
    const shown = async () => (await toasts(page)).map((t) => `${t.error ? "error" : "notice"} ${t.text}`);
    await page.click("#loginButton"); // empty fields
    await page.evaluate(() => showToast("已复制"));
    assert.deepEqual(await shown(), ["error 请输入邮箱和密码", "notice 已复制"]);
    await page.clock.runFor(2600);
    assert.deepEqual(await shown(), ["error 请输入邮箱和密码"]);
    await page.clock.runFor(10_000 - 2600);
    assert.deepEqual(await shown(), ["error 请输入邮箱和密码"], "still there after 10 s");
    await page.keyboard.press("Escape");
    assert.deepEqual(await shown(), [], "gone on Escape");

    // Hovered, it stays however long; left alone again, it ends.
    await page.click("#loginButton");
    await page.hover("#toastRegion .toast");
    await page.clock.runFor(60_000);
    assert.deepEqual(await shown(), ["error 请输入邮箱和密码"], "kept while hovered");
    await page.mouse.move(5, 500);
    await page.clock.runFor(15_000);
    assert.deepEqual(await shown(), [], "ends once left alone");

    // Reached by the keyboard it stays too; its close button ends it and gives the focus back.
    await page.focus("#loginEmailInput");
    await page.click("#loginButton");
    await tabTo(page, "notice close");
    await page.clock.runFor(60_000);
    assert.deepEqual(await shown(), ["error 请输入邮箱和密码"], "kept while focused");
    assert.deepEqual(
      await page.$eval("#toastRegion .toast-close", (el) => [el.getAttribute("aria-label"), el.textContent]),
      ["关闭提示", ""],
    );
    await page.keyboard.press("Enter");
    assert.deepEqual(await shown(), []);
    assert.equal(await focused(page), "#loginButton");

    // Left alone, an error notice ends by itself within the quarter minute.
    await page.click("#loginButton");
    await page.clock.runFor(15_000);
    assert.deepEqual(await shown(), []);
  });
});

test("a key of an input method's composition leaves the error notices; a plain Escape closes them", async () => {
  await withPage({}, async ({ page }) => {
    const cdp = await page.context().newCDPSession(page);
    const notices = () => page.locator("#toastRegion .toast.is-error").count();
    const escapeKey = (keyCode) =>
      ["keyDown", "keyUp"].reduce(
        (previous, type) =>
          previous.then(() => cdp.send("Input.dispatchKeyEvent", { type, key: "Escape", code: "Escape", windowsVirtualKeyCode: keyCode })),
        Promise.resolve(),
      );
    await page.click("#loginButton"); // empty fields
    await page.focus("#loginEmailInput");
    assert.equal(await notices(), 1);

    // What an input method sends for a key it takes: key code 229.
    await escapeKey(229);
    assert.equal(await notices(), 1, "key code 229");
    // Escape while a composition is open in the field.
    await cdp.send("Input.imeSetComposition", { text: "zhang", selectionStart: 5, selectionEnd: 5 });
    await escapeKey(27);
    assert.equal(await notices(), 1, "during a composition");

    await cdp.send("Input.insertText", { text: "张" });
    assert.equal(await page.inputValue("#loginEmailInput"), "张");
    await escapeKey(27);
    assert.equal(await notices(), 0, "after the composition");
  });
});
