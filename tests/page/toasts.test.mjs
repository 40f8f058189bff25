// The toasts keep clear of every field, button and link in every view and at every zoom, move with
// the page while it scrolls (in the frames the browser draws), never reach the title bar, never move
// what the pointer rests on, lie in no label, keep the focus on a repeat and are reached by Tab
// where they are drawn, and a repeated one is the newest; with and without reduced motion.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { test } from "node:test";
import { FakeHost, afterAnimation, appError, artifactsDir, fail, ok, settle, signedIn, toasts, tunnel, vpnStatus, waitForToast, waitUntil, withPage } from "./harness.mjs";

// The window at its smallest size and on a 1366 x 768 screen, from 100 % to 200 %: deviceScaleFactor
// at the window's size divided by it draws the page as the window at that zoom.
const WINDOWS = [
  ["1280 x 820 at 100 %", { viewport: { width: 1280, height: 820 } }],
  ["1280 x 820 at 150 %", { viewport: { width: 853, height: 547 }, deviceScaleFactor: 1.5 }],
  ["1280 x 820 at 200 %", { viewport: { width: 640, height: 410 }, deviceScaleFactor: 2 }],
  ["1366 x 768 at 100 %", { viewport: { width: 1366, height: 768 } }],
  ["1366 x 768 at 200 %", { viewport: { width: 683, height: 384 }, deviceScaleFactor: 2 }],
];
const AT_200 = WINDOWS[2];
const MOTIONS = ["reduce", "no-preference"];

const OFFLINE = appError(
  "api_request_failed",
  "The desktop app could not complete the API request.",
  "error sending request for url (https://api.quenlivpn.com/api/auth/login)",
  true,
);
const OFFLINE_TEXT = "无法连接到服务，请检查网络或稍后重试。";

// One window of the table, with reduced motion as given.
function withWindow(options, motion, pageOptions, body) {
  return withPage({ ...options, ...pageOptions, media: { reducedMotion: motion } }, body);
}

// What is wrong with the toasts as shown: a toast over a field, button or link (its centre or any
// part of its box, and as the element the pointer would reach at its centre), over the title bar, inside a control
// or its label (whose click a click on the toast would be), or the newest not wholly on screen below
// the title bar.
function toastFaults(page) {
  return page.evaluate(() => {
    const boxes = Array.from(document.querySelectorAll("#toastRegion .toast"), (toast) => toast.getBoundingClientRect());
    const bar = document.querySelector(".window-chrome").getBoundingClientRect();
    const faults = [];
    const newest = boxes[boxes.length - 1];
    if (!newest) faults.push("no toast");
    else if (newest.top < bar.bottom || newest.bottom > window.innerHeight || newest.left < 0 || newest.right > window.innerWidth) {
      faults.push("the newest toast not on screen below the title bar");
    }
    if (boxes.some((box) => box.top < bar.bottom && box.bottom > bar.top)) faults.push("a toast over the title bar");
    if (document.getElementById("toastRegion").closest("label, button, a[href]")) faults.push("the toasts inside a control or its label");
    for (const control of document.querySelectorAll("#app :is(button, input, select, textarea, a[href]):not(#toastRegion *)")) {
      const box = control.getBoundingClientRect();
      const x = box.left + box.width / 2;
      const y = box.top + box.height / 2;
      if (box.width === 0 || x < 0 || y < 0 || x >= window.innerWidth || y >= window.innerHeight) continue;
      const name = control.id || control.getAttribute("data-view") || control.getAttribute("data-window-action") || control.textContent.trim() || control.placeholder;
      if (boxes.some((toast) => x >= toast.left && x <= toast.right && y >= toast.top && y <= toast.bottom)) faults.push(`a toast over ${name}`);
      else if (boxes.some((toast) => toast.left < box.right && toast.right > box.left && toast.top < box.bottom && toast.bottom > box.top)) faults.push(`a toast over part of ${name}`);
      const hit = document.elementFromPoint(x, y);
      if (hit && hit.closest("#toastRegion")) faults.push(`the pointer reaches a toast at ${name}`);
    }
    return faults;
  });
}

// Checks the toasts right after they appear and once the views' entry animation has ended.
async function assertClear(page, where) {
  assert.deepEqual(await toastFaults(page), [], `${where}, at once`);
  await afterAnimation(page);
  assert.deepEqual(await toastFaults(page), [], `${where}, later`);
}

// The views, each with what brings it up; the failure's toast stays, held by the page's clock.
const SIGNED_OUT_VIEWS = [
  [
    "sign-in",
    async (page) => {
      await page.fill("#loginEmailInput", "mia@example.com");
      await page.fill("#loginPasswordInput", "secret-pass");
      await page.click("#loginButton");
    },
  ],
  [
    "registration",
    async (page) => {
      await page.click('[data-auth-tab="register"]');
      await page.fill("#registerEmailInput", "mia@example.com");
      await page.fill("#registerPasswordInput", "abcd1234");
      await page.fill("#registerConfirmPasswordInput", "abcd1234");
      await page.click("#sendVerificationCodeButton");
    },
  ],
];
const SIGNED_IN_VIEWS = ["connect", "account", "recharge", "share-money", "share-app", "support", "settings"];

test("in every view, from 100 % to 200 % and at 1366 x 768, a held failure's toast covers no field, button or link", async () => {
  fs.mkdirSync(artifactsDir, { recursive: true });
  for (const [window, options] of WINDOWS) {
    for (const motion of MOTIONS) {
      const picture = async (page, view) => {
        if (motion === "reduce" && (options === WINDOWS[0][1] || options === AT_200[1])) await page.screenshot({ path: path.join(artifactsDir, `toasts-${view}-${window.replace(/[ x%]+/g, "-")}.png`) });
      };
      const offline = new FakeHost({ desktop_login: fail(OFFLINE), desktop_send_verification_code: fail(OFFLINE) });
      await withWindow(options, motion, { host: offline }, async ({ page }) => {
        for (const [view, bring] of SIGNED_OUT_VIEWS) {
          const before = JSON.stringify(await toasts(page));
          await bring(page);
          // The same failure again counts on the toast shown.
          await waitUntil(async () => JSON.stringify(await toasts(page)) !== before, `${view}: the failure shown`);
          await assertClear(page, `${view}, ${window}, motion ${motion}`);
          await picture(page, view);
        }
      });
      const host = new FakeHost({ desktop_get_auth: ok(signedIn()), vpn_connect: fail(OFFLINE) });
      await withWindow(options, motion, { host }, async ({ page }) => {
        await page.click("#connectButton");
        await waitForToast(page, OFFLINE_TEXT);
        for (const view of SIGNED_IN_VIEWS) {
          if (view !== "connect") await page.click(`[data-view="${view}"]`);
          assert.equal((await toasts(page)).length, 1, `${view}: the failure still shown`);
          await assertClear(page, `${view}, ${window}, motion ${motion}`);
          await picture(page, view);
        }
      });
    }
  }
});

// ---------------------------------------------------------------------------
// The frames the browser draws while the page scrolls.

// The test's colours: controls solid green, toasts half-transparent red, nothing blurred. Where a
// toast lies over a control the frame shows their mix, olive. Colours only: nothing moves.
const FRAME_COLOURS = `
  #app :is(button, input, select, textarea, a[href]):not(#toastRegion *) {
    background: #00ff00 !important; border-color: #00ff00 !important; color: #00ff00 !important; box-shadow: none !important;
  }
  #app :is(button, input, select, textarea, a[href]):not(#toastRegion *) *, #app ::placeholder, .toast * { visibility: hidden; color: transparent !important; }
  .toast { background: rgba(255, 0, 0, 0.5) !important; border-color: transparent !important; box-shadow: none !important; }
  * { backdrop-filter: none !important; }
`;

// A PNG as rows of RGB bytes, by ImageMagick.
function pixels(png) {
  const size = execFileSync("/usr/bin/identify", ["-format", "%w %h", "png:-"], { input: png }).toString().split(" ").map(Number);
  return { width: size[0], height: size[1], rgb: execFileSync("/usr/local/bin/convert", ["png:-", "-depth", "8", "rgb:-"], { input: png, maxBuffer: 1 << 26 }) };
}

// In one frame, outside the title bar (CSS pixels): whether any pixel shows a toast over a control,
// and the rows (CSS pixels) where the toasts' red begins and ends.
function readFrame(frame, bar, cssWidth) {
  const { width, height, rgb } = pixels(Buffer.from(frame.data, "base64"));
  const scale = width / cssWidth;
  let olive = 0;
  let first = null;
  let last = null;
  for (let y = 0; y < height; y += 1) {
    if (y >= bar.top * scale && y <= bar.bottom * scale) continue;
    for (let x = 0; x < width; x += 1) {
      const at = 3 * (y * width + x);
      const [r, g, b] = [rgb[at], rgb[at + 1], rgb[at + 2]];
      if (Math.abs(r - g) < 40 && r > 90 && r < 170 && b < 60) olive += 1;
      if (r > 100 && r - g > 60 && r - b > 50) {
        if (first === null) first = y;
        last = y;
      }
    }
  }
  return { olive, top: first === null ? null : first / scale, bottom: last === null ? null : (last + 1) / scale, height: height / scale };
}

const SCROLLED_VIEWS = [
  [
    "sign-in",
    { desktop_login: fail(OFFLINE) },
    async (page) => {
      await page.click("#loginButton"); // empty fields: a refusal
      await page.fill("#loginEmailInput", "mia@example.com");
      await page.fill("#loginPasswordInput", "secret-pass");
      await page.click("#loginButton");
      await waitForToast(page, OFFLINE_TEXT);
    },
  ],
  [
    "connect",
    { desktop_get_auth: ok(signedIn()), vpn_connect: fail(OFFLINE) },
    async (page) => {
      await page.evaluate(() => showToast("已复制"));
      await page.click("#connectButton");
      await waitForToast(page, OFFLINE_TEXT);
    },
  ],
];

test("at 200 % the toasts move with the page in every drawn frame of a wheel scroll and never lie over a control", async () => {
  const [, options] = AT_200;
  for (const [view, answers, bring] of SCROLLED_VIEWS) {
    for (const motion of MOTIONS) {
      const where = `${view}, motion ${motion}`;
      await withWindow(options, motion, { host: new FakeHost(answers) }, async ({ page, session }) => {
        await bring(page);
        await afterAnimation(page);
        await page.addStyleTag({ content: FRAME_COLOURS });
        const bar = await page.$eval(".window-chrome", (el) => el.getBoundingClientRect().toJSON());
        const cdp = await session.context.newCDPSession(page);
        const frames = [];
        cdp.on("Page.screencastFrame", (frame) => {
          frames.push(frame);
          cdp.send("Page.screencastFrameAck", { sessionId: frame.sessionId }).catch(() => {});
        });
        // Counts the toasts' placements from here on: each change of the region's place.
        await page.evaluate(() => {
          const region = document.getElementById("toastRegion");
          const at = () => `${region.style.left} ${region.style.top}`;
          window.__placements = { replaced: 0, last: at() };
          new MutationObserver(() => {
            if (at() === window.__placements.last) return;
            window.__placements.last = at();
            window.__placements.replaced += 1;
          }).observe(region, { attributes: true, attributeFilter: ["style"] });
        });
        let scrollEnds = 0;
        await cdp.send("Page.startScreencast", { format: "png", everyNthFrame: 1 });
        await page.mouse.move(320, 300);
        // Five steps up and five down, each to its end.
        for (const step of [-40, -40, -40, -40, -40, 40, 40, 40, 40, 40]) {
          const moved = await page.evaluate(
            (delta) => window.scrollY + delta >= 0 && window.scrollY + delta <= document.documentElement.scrollHeight - window.innerHeight,
            step,
          );
          const ended = moved && page.evaluate(() => new Promise((resolve) => window.addEventListener("scrollend", resolve, { once: true })));
          await page.mouse.wheel(0, step);
          await ended;
          if (moved) scrollEnds += 1;
          await settle(page);
        }
        await cdp.send("Page.stopScreencast");
        assert.ok(frames.length >= 5, `${where}: ${frames.length} frames drawn`);
        const read = frames.map((frame) => ({ ...readFrame(frame, bar, 640), scroll: frame.metadata.scrollOffsetY }));
        assert.deepEqual(read.map((frame) => frame.olive), read.map(() => 0), `${where}: no frame shows a toast over a control`);
        // From one frame to the next, where the page scrolled the toasts kept their place on the
        // screen or moved with the page, by an edge that neither frame cuts off; or were placed
        // again when that scroll had ended, in a drawn frame the screencast left out.
        const { replaced } = await page.evaluate(() => window.__placements);
        assert.ok(replaced <= scrollEnds, `${where}: placed again ${replaced} times in ${scrollEnds} scrolls`);
        let compared = 0;
        let jumps = 0;
        for (let index = 1; index < read.length; index += 1) {
          const [a, b] = [read[index - 1], read[index]];
          if (a.scroll === b.scroll || a.top === null || b.top === null) continue;
          const whole = (edge) => [a, b].every((frame) => (edge === "top" ? frame.top > bar.bottom + 1 : frame.bottom < frame.height - 1));
          const edge = whole("top") ? "top" : whole("bottom") ? "bottom" : null;
          if (edge === null) continue;
          const [from, to] = [a[edge], b[edge]];
          const kept = Math.abs(to - from) <= 1;
          const withPage = Math.abs(to + b.scroll - (from + a.scroll)) <= 1;
          if (!kept && !withPage) jumps += 1;
          assert.ok(jumps <= replaced, `${where}: frame ${index} scrolled ${b.scroll - a.scroll} px, the toasts moved ${to - from} px`);
          compared += 1;
        }
        assert.ok(compared >= 3, `${where}: ${compared} scrolled frames with the toasts in sight ${JSON.stringify(read.map((f) => [f.scroll, f.top, f.bottom]))}`);
      });
    }
  }
});

// ---------------------------------------------------------------------------
// A tall stack, and a repeat.

const SIX_FAILURES = [
  "邮箱或密码错误。",
  "无法连接到服务，请检查网络或稍后重试。",
  "当前服务器接口尚未同步完成，请稍后重试。",
  "WireGuard 安装组件下载失败，请稍后重试。",
  "权限不足，请使用管理员身份运行客户端。",
  "管理员授权已取消或未通过，WireGuard 操作未执行。",
];

test("six failures in a row: the stack stays below the title bar, whose buttons take clicks, the newest on screen, the oldest gone first", async () => {
  for (const [window, options] of [WINDOWS[0], AT_200]) {
    for (const [shell, auth] of [
      ["sign-in", undefined],
      ["connect", ok(signedIn())],
    ]) {
      for (const motion of MOTIONS) {
        const where = `${shell}, ${window}, motion ${motion}`;
        const host = new FakeHost(auth ? { desktop_get_auth: auth } : {});
        await withWindow(options, motion, { host }, async ({ page }) => {
          for (const text of SIX_FAILURES) await page.evaluate((failure) => showToast(failure, "error"), text);
          await afterAnimation(page);
          const shown = (await toasts(page)).map((toast) => toast.text);
          assert.ok(shown.length >= 1, where);
          assert.deepEqual(shown, SIX_FAILURES.slice(-shown.length), `${where}: the newest ${shown.length}, in order`);
          if (window === WINDOWS[0][0]) assert.ok(shown.length >= (shell === "sign-in" ? 6 : 4), `${where}: room for ${shown.length}`);
          assert.deepEqual(await toastFaults(page), [], where);
          // What a screen reader was told stays: all six, in order.
          assert.deepEqual(await page.$$eval("#toastLog > *", (lines) => lines.map((line) => line.textContent)), SIX_FAILURES, where);
          const hits = await page.$$eval("[data-window-action]", (buttons) =>
            buttons.map((button) => {
              const box = button.getBoundingClientRect();
              return document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2) === button;
            }),
          );
          assert.deepEqual(hits, [true, true, true], `${where}: the title bar's buttons under the pointer`);
          host.clear();
          for (const action of ["minimize", "hide", "quit"]) {
            const box = await page.locator(`[data-window-action="${action}"]`).boundingBox();
            await page.mouse.click(box.x + box.width / 2, box.y + box.height / 2);
          }
          await waitUntil(async () => host.calls.length === 3, `${where}: three window commands`);
          assert.deepEqual(host.commands(), ["desktop_minimize_window", "desktop_hide_window", "desktop_quit_app"], where);
        });
      }
    }
  }
});

test("A, B, then A again: A comes last, counted, on screen and in the log", async () => {
  for (const [window, options] of [WINDOWS[0], AT_200]) {
    for (const motion of MOTIONS) {
      const where = `${window}, motion ${motion}`;
      await withWindow(options, motion, { host: new FakeHost() }, async ({ page }) => {
        const [a, b] = SIX_FAILURES;
        await page.evaluate(([first, second]) => {
          showToast(first, "error");
          showToast(second, "error");
          showToast(first, "error");
        }, [a, b]);
        assert.deepEqual(await toasts(page), [
          { text: b, error: true },
          { text: a, error: true, repeat: "2 次" },
        ], where);
        assert.deepEqual(await page.$$eval("#toastLog > *", (lines) => lines.map((line) => line.textContent)), [b, a], where);
        assert.deepEqual(await toastFaults(page), [], where);
      });
    }
  }
});

// ---------------------------------------------------------------------------
// The placement by itself, from boxes made up for it.

test("the gap: the corner, above a control or the pointer there, narrowed beside controls, or none, with as many of the newest as fit", async () => {
  await withPage({ bridge: "none" }, async ({ page }) => {
    const box = (left, top, right, bottom) => ({ left, top, right, bottom });
    // A 1000 x 600 window with its title bar's lower edge at 80; toasts 300 px wide, 60 px high
    // at any width, 10 px apart, at least 220 px wide.
    const cases = [
      ["nothing beside", [], 1, { shown: 1, float: { left: 676, top: 516, width: 300 } }],
      ["a button in the corner", [box(800, 540, 960, 590)], 1, { shown: 1, float: { left: 676, top: 468, width: 300 } }],
      ["the pointer resting in the corner", [box(900, 560, 900, 560)], 1, { shown: 1, float: { left: 676, top: 488, width: 300 } }],
      ["fields beside all the way up", [box(100, 90, 700, 590)], 1, { shown: 1, float: { left: 712, top: 516, width: 264 } }],
      ["no gap and no room right of them", [box(100, 90, 900, 590)], 2, null],
      ["more than the window holds", [], 9, { shown: 7, float: { left: 676, top: 96, width: 300 } }],
      ["a gap for the newest three only", [box(600, 300, 990, 340)], 4, { shown: 3, float: { left: 676, top: 376, width: 300 } }],
    ];
    const placed = await page.evaluate(
      (table) =>
        table.map(([, avoid, count]) =>
          toastGap({
            heights: () => Array(count).fill(60),
            spacing: 10,
            width: 300,
            minWidth: 220,
            screen: { width: 1000, height: 600 },
            ceiling: 80,
            avoid,
          }),
        ),
      cases,
    );
    cases.forEach(([name, , , expected], index) => assert.deepEqual(placed[index], expected, name));
  });
});

// ---------------------------------------------------------------------------
// What the pointer rests on, and the keyboard's way through the toasts.

// The controls a pointer rests on while a connect fails, each with what a click on it does: a view
// it opens, or a command it sends.
const RESTING_ON = [
  ...SIGNED_IN_VIEWS.map((view) => [`[data-view="${view}"]`, { view }]),
  ["#refreshWireGuardButton", { command: "desktop_get_wireguard_install_status" }],
  ["#connectButton", { command: "vpn_connect" }],
  ["#logoutButton", { command: "desktop_logout" }],
];
const RESTING_WINDOWS = [WINDOWS[0], AT_200, WINDOWS[4]];

// Each control its own solid colour, found again by its selector after a render; toasts red, without
// the shadow they cast around them; the entry animation moves without fading, and a waiting control
// shows as solid as one that acts: so a pixel shows which control lies under it.
function restingColours() {
  const colours = RESTING_ON.map(([selector], index) => [selector, [0, 60 + 18 * index, 250 - 18 * index]]);
  const css = colours
    .map(([selector, [r, g, b]]) => `#app ${selector} { background: rgb(${r}, ${g}, ${b}) !important; }`)
    .join("\n");
  return {
    colours: new Map(colours),
    css: `${css}
      #app :is(button, input, select, textarea, a[href]):not(#toastRegion *) { color: transparent !important; box-shadow: none !important; border-color: transparent !important; opacity: 1 !important; }
      .toast { background: rgb(255, 0, 0) !important; box-shadow: none !important; }
      * { backdrop-filter: none !important; }
      @keyframes fade-up { from { transform: translateY(10px); } to { transform: none; } }`,
  };
}

// The colour of one pixel (CSS pixels) of a screencast frame drawn at the window's CSS size.
function pixelAt(frame, x, y) {
  const rgb = execFileSync("/usr/local/bin/convert", ["png:-", "-crop", `1x1+${Math.round(x)}+${Math.round(y)}`, "+repage", "-depth", "8", "rgb:-"], {
    input: Buffer.from(frame.data, "base64"),
  });
  return [rgb[0], rgb[1], rgb[2]];
}

// Records the frames the browser draws: `drawn()` waits for a frame after the last change, `stop()`
// gives them all.
async function recordFrames(page, session, viewport) {
  const cdp = await session.context.newCDPSession(page);
  const frames = [];
  cdp.on("Page.screencastFrame", (frame) => {
    frames.push(frame);
    cdp.send("Page.screencastFrameAck", { sessionId: frame.sessionId }).catch(() => {});
  });
  await cdp.send("Page.startScreencast", { format: "png", maxWidth: viewport.width, maxHeight: viewport.height, everyNthFrame: 1 });
  let seen = 0;
  const drawn = async () => {
    await waitUntil(async () => frames.length > seen, "a frame drawn");
    seen = frames.length;
  };
  await drawn();
  return {
    drawn,
    async stop() {
      await cdp.send("Page.stopScreencast");
      await cdp.detach();
      return frames;
    },
  };
}

// Brings a control to the middle of the window, rests the pointer on its centre, and gives that.
async function restOn(page, selector) {
  const centre = await page.$eval(selector, (control) => {
    control.scrollIntoView({ block: "center" });
    const box = control.getBoundingClientRect();
    return { x: box.left + box.width / 2, y: box.top + box.height / 2 };
  });
  await page.mouse.move(centre.x, centre.y, { steps: 2 });
  await settle(page);
  return centre;
}

// A sign-in with an address and a password.
const [[, signIn]] = SIGNED_OUT_VIEWS;

// No notice, no tunnel, the connect view.
const backToConnect = (page) =>
  page.evaluate(() => {
    toasts.close("error");
    toasts.close("default");
    state.status = { ...state.status, phase: "idle", activeTunnel: null };
    state.currentView = "connect";
    render();
  });

const underPointer = (page, { x, y }, selector) => page.evaluate(([px, py, sel]) => Boolean(document.elementFromPoint(px, py).closest(sel)), [x, y, selector]);

test("a connect failing while the pointer rests on a control: in every drawn frame the same control lies under it, as the notice comes and goes; a click there acts on it", async () => {
  const { colours, css } = restingColours();
  for (const [window, options] of RESTING_WINDOWS) {
    for (const motion of MOTIONS) {
      const host = new FakeHost({ desktop_get_auth: ok(signedIn()) });
      await withWindow(options, motion, { host }, async ({ page, session }) => {
        await page.addStyleTag({ content: css });
        for (const [index, [selector, effect]] of RESTING_ON.entries()) {
          const where = `${selector}, ${window}, motion ${motion}`;
          await backToConnect(page);
          host.clear();
          const pending = host.defer("vpn_connect");
          await page.click("#connectButton");
          await waitUntil(async () => host.callsOf("vpn_connect").length > 0, `${where}: the connect sent`);
          const centre = await restOn(page, selector);
          await afterAnimation(page);
          const recording = await recordFrames(page, session, options.viewport);
          pending.reject(OFFLINE);
          await waitForToast(page, OFFLINE_TEXT);
          await settle(page);
          await recording.drawn();
          assert.deepEqual(await toastFaults(page), [], `${where}: the notice shown`);
          assert.ok(await underPointer(page, centre, selector), `${where}: under the pointer with the notice`);
          await afterAnimation(page);
          // It goes by its time, or by Escape.
          if (index % 2 === 0) await page.clock.runFor(15_000);
          else await page.keyboard.press("Escape");
          await waitUntil(async () => (await toasts(page)).length === 0, `${where}: the notice gone`);
          await settle(page);
          await recording.drawn();
          await afterAnimation(page);
          const frames = await recording.stop();
          const seen = frames.map((frame) => pixelAt(frame, centre.x, centre.y));
          const expected = colours.get(selector);
          const off = seen.filter((rgb) => rgb.some((value, channel) => Math.abs(value - expected[channel]) > 6));
          assert.deepEqual(off, [], `${where}: ${off.length} of ${frames.length} frames show another colour under the pointer`);
          assert.ok(await underPointer(page, centre, selector), `${where}: under the pointer after the notice`);
          host.clear();
          await page.mouse.down();
          await page.mouse.up();
          if (effect.view) {
            await page.locator(`[data-view="${effect.view}"][aria-current="page"]`).waitFor();
          } else {
            await waitUntil(async () => host.calls.length > 0, `${where}: its command`);
            assert.equal(host.commands()[0], effect.command, where);
          }
          if (effect.command === "vpn_connect") await waitForToast(page, "已连接");
        }
      });
    }
  }
});

test("a press before a failure and its release after act on the control pressed, or on nothing, never on another", async () => {
  for (const [window, options] of RESTING_WINDOWS) {
    for (const motion of MOTIONS) {
      const where = `${window}, motion ${motion}`;
      const host = new FakeHost({ desktop_get_auth: ok(signedIn()) });
      await withWindow(options, motion, { host }, async ({ page }) => {
        // The command that the button sends is held; the pointer presses the entry, the command
        // fails, and the pointer lets go.
        const pressAcross = async (button, command, entry) => {
          const held = host.defer(command);
          await page.click(button);
          await restOn(page, entry);
          await page.mouse.down();
          held.reject(OFFLINE);
          await waitForToast(page, OFFLINE_TEXT);
          await settle(page);
          await page.mouse.up();
          await settle(page);
        };
        // A connect that fails, whose render draws the sidebar anew.
        await pressAcross("#connectButton", "vpn_connect", '[data-view="share-app"]');
        const view = await page.evaluate(() => state.currentView);
        assert.ok(["connect", "share-app"].includes(view), `${where}: a failed connect, then ${view}`);
        // A refresh that fails, which draws nothing anew: the press is the click it was.
        await backToConnect(page);
        await pressAcross("#refreshWireGuardButton", "desktop_get_wireguard_install_status", '[data-view="support"]');
        await page.locator('[data-view="support"][aria-current="page"]').waitFor();
      });
    }
  }
});

// The tunnel's service left behind: the page's longest sentence, after the disconnect that failed.
const NOT_REMOVED = appError(
  "tunnel_service_not_removed",
  "The WireGuard tunnel service could not be removed; it may still be running. Try again, and approve the administrator prompt if one appears.",
  "Uninstalling WireGuardTunnel$qn-tokyo-a failed: The operation was canceled by the user.",
  true,
);

test("a disconnect failing where the click left the pointer, at 200 %: the notice over no part of a control, the button still under the pointer", async () => {
  for (const [window, options] of [AT_200, WINDOWS[4]]) {
    for (const motion of MOTIONS) {
      const where = `${window}, motion ${motion}`;
      const host = new FakeHost({ desktop_get_auth: ok(signedIn()), vpn_get_status: ok(vpnStatus("connected", { activeTunnel: tunnel() })) });
      await withWindow(options, motion, { host }, async ({ page }) => {
        await afterAnimation(page);
        const held = host.defer("vpn_disconnect");
        await page.click("#connectButton");
        await afterAnimation(page);
        const centre = await page.$eval("#connectButton", (button) => {
          const box = button.getBoundingClientRect();
          return { x: box.left + box.width / 2, y: box.top + box.height / 2 };
        });
        held.reject(NOT_REMOVED);
        await waitForToast(page, "请点击“断开”重试");
        await settle(page);
        await assertClear(page, where);
        assert.ok(await underPointer(page, centre, "#connectButton"), `${where}: the button under the pointer`);
      });
    }
  }
});

test("switching the sign-in card's tabs with a notice shown: the newest on screen, over no control, in no label", async () => {
  for (const [window, options] of [AT_200, WINDOWS[4], WINDOWS[0]]) {
    for (const motion of MOTIONS) {
      const where = `${window}, motion ${motion}`;
      await withWindow(options, motion, { host: new FakeHost({ desktop_login: fail(OFFLINE) }) }, async ({ page }) => {
        await signIn(page);
        await waitForToast(page, OFFLINE_TEXT);
        for (const tab of ["register", "login", "register"]) {
          await page.click(`[data-auth-tab="${tab}"]`);
          await settle(page);
          await assertClear(page, `${tab}, ${where}`);
          // A click on the notice's text reaches no field.
          const text = await page.locator("#toastRegion .toast-text").boundingBox();
          await page.mouse.click(text.x + 4, text.y + text.height / 2);
          assert.equal(await page.evaluate(() => document.activeElement.tagName), "BODY", `${tab}, ${where}: the focus after a click on the notice`);
        }
      });
    }
  }
});

// The element that Tab reaches after this one, by the document's order.
const nextByTab = (page, selector) =>
  page.$eval(selector, (from) => {
    const all = Array.from(document.querySelectorAll("button, input, select, textarea, a[href]")).filter((el) => el.getClientRects().length > 0);
    const next = all[all.indexOf(from) + 1];
    return next ? next.outerHTML.slice(0, 80) : null;
  });
const focusedHtml = (page) => page.evaluate(() => document.activeElement.outerHTML.slice(0, 80));

test("the same failure again with the focus on its close button: the focus stays there, and Tab goes on from it", async () => {
  const cases = [
    [
      "a sign-in refused again",
      {},
      signIn,
      (page) =>
        page.evaluate(async () => {
          document.getElementById("loginEmailInput").value = "mia@example.com";
          document.getElementById("loginPasswordInput").value = "secret-pass";
          await loginDesktopUser();
        }),
    ],
    [
      "the older of two shown again",
      {},
      (page) => page.evaluate((text) => showToast(text, "error"), OFFLINE_TEXT),
      (page) =>
        page.evaluate((text) => {
          showToast("已复制");
          showToast(text, "error");
        }, OFFLINE_TEXT),
    ],
    ["a connect failed again", { desktop_get_auth: ok(signedIn()) }, (page) => page.click("#connectButton"), (page) => page.evaluate(() => handleConnectToggle())],
  ];
  for (const [window, options] of [AT_200, WINDOWS[0]]) {
    for (const [name, answers, first, again] of cases) {
      const where = `${name}, ${window}`;
      const host = new FakeHost({ desktop_login: fail(OFFLINE), vpn_connect: fail(OFFLINE), ...answers });
      await withWindow(options, "reduce", { host }, async ({ page }) => {
        await first(page);
        await waitForToast(page, OFFLINE_TEXT);
        const close = "#toastRegion .toast.is-error .toast-close";
        // Reached with Tab from the control before it.
        const before = await page.evaluate((selector) => {
          const all = Array.from(document.querySelectorAll("button, input, select, textarea, a[href]")).filter((el) => el.getClientRects().length > 0);
          const previous = all[all.indexOf(document.querySelector(selector)) - 1];
          previous.setAttribute("data-before-close", "");
          return previous.outerHTML.slice(0, 80);
        }, close);
        await page.focus("[data-before-close]");
        await page.keyboard.press("Tab");
        assert.equal(await page.evaluate((selector) => document.activeElement === document.querySelector(selector), close), true, `${where}: Tab from ${before}`);
        await again(page);
        await page.locator("#toastRegion [data-repeat]").waitFor();
        await settle(page);
        assert.equal(await page.evaluate((selector) => document.activeElement === document.querySelector(selector), close), true, `${where}: the focus after the repeat`);
        const next = await nextByTab(page, close);
        await page.keyboard.press("Tab");
        if (next) assert.equal(await focusedHtml(page), next, `${where}: Tab after the repeat`);
        else assert.notEqual(await focusedHtml(page), await page.$eval("#app button", (el) => el.outerHTML.slice(0, 80)), `${where}: Tab after the repeat`);
      });
    }
  }
});

test("a notice in a room is reached by Tab where it is drawn: right after the controls before it", async () => {
  for (const [window, options] of [AT_200, WINDOWS[4]]) {
    const where = window;
    const host = new FakeHost({ desktop_login: fail(OFFLINE) });
    await withWindow(options, "reduce", { host }, async ({ page }) => {
      // By the keyboard alone: no pointer rests anywhere.
      await page.fill("#loginEmailInput", "mia@example.com");
      await page.fill("#loginPasswordInput", "secret-pass");
      await page.focus("#loginButton");
      await page.keyboard.press("Enter");
      await waitForToast(page, OFFLINE_TEXT);
      await settle(page);
      assert.equal(await page.evaluate(() => Boolean(document.querySelector(".toast-room #toastRegion"))), true, `${where}: the notice in a room`);
      const order = await page.evaluate(() => {
        const all = Array.from(document.querySelectorAll("button, input, select, textarea, a[href]")).filter((el) => el.getClientRects().length > 0);
        const close = document.querySelector(".toast-room .toast-close");
        const index = all.indexOf(close);
        // The document's order, which Tab follows, is the order drawn: the title bar first, then
        // from the top down.
        const top = (el) => (el.closest(".window-chrome") ? -Infinity : el.getBoundingClientRect().top);
        const drawn = all.every((el, at) => at === index || (at < index) === (top(el) < top(close)));
        all[index - 1].setAttribute("data-before-close", "");
        return { drawn, after: all[index + 1] ? all[index + 1].outerHTML.slice(0, 80) : null };
      });
      assert.equal(order.drawn, true, `${where}: the document's order is the drawn one`);
      await page.focus("[data-before-close]");
      await page.keyboard.press("Tab");
      assert.equal(await page.evaluate(() => document.activeElement.matches(".toast-room .toast-close")), true, `${where}: Tab reaches the close button`);
      await page.keyboard.press("Tab");
      if (order.after) assert.equal(await focusedHtml(page), order.after, `${where}: and then the control after it`);
    });
  }
});
