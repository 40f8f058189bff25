// Layout at the window's sizes, the drag region, and screenshots for a person to look at.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { test } from "node:test";
import {
  FakeHost,
  afterAnimation,
  SIGNED_OUT,
  appError,
  artifactsDir,
  fail,
  launch,
  ok,
  openPage,
  signedIn,
  tunnel,
  vpnStatus,
  waitForToast,
  waitUntil,
} from "./harness.mjs";

const columns = (page, selector) =>
  page.$eval(selector, (el) => getComputedStyle(el).gridTemplateColumns.split(" ").filter(Boolean).length);

test("the sign-in shell and the connect view at the default and the minimum window size", async () => {
  fs.mkdirSync(artifactsDir, { recursive: true });
  const session = await launch();
  try {
    const host = new FakeHost({
      vpn_get_status: ok(vpnStatus("connected", { activeTunnel: tunnel({ stats: { latestHandshake: "8 seconds ago", transfer: "4.1 MiB received, 1.3 MiB sent" } }) })),
    });
    const { page } = await openPage(session, { host });
    for (const [width, height] of [
      [1520, 980],
      [1280, 820],
    ]) {
      await page.setViewportSize({ width, height });
      await page.evaluate(() => {
        state.auth = { loggedIn: false, token: null, user: null, subscription: null, deviceFingerprint: null };
        render();
      });
      await afterAnimation(page);
      await page.screenshot({ path: path.join(artifactsDir, `sign-in-${width}x${height}.png`), fullPage: true });
      // What the window shows of the registration form scrolled to its end.
      await page.evaluate(() => {
        state.authScreen = "register";
        render();
        window.scrollTo(0, document.documentElement.scrollHeight);
      });
      await page.screenshot({ path: path.join(artifactsDir, `register-end-${width}x${height}.png`) });
      await page.evaluate(() => {
        state.authScreen = "login";
        window.scrollTo(0, 0);
      });

      await page.evaluate((auth) => {
        state.auth = auth;
        render();
      }, signedIn());
      await afterAnimation(page);
      await page.screenshot({ path: path.join(artifactsDir, `connect-${width}x${height}.png`), fullPage: true });
    }
  } finally {
    await session.close();
  }
});

test("two columns at 1280 px with the connect button in view, one at 1279 px; the title bar is the drag region but for its controls", async () => {
  const session = await launch({ viewport: { width: 1280, height: 820 } });
  try {
    const { page } = await openPage(session, { host: new FakeHost({ desktop_get_auth: ok(signedIn()) }) });
    await afterAnimation(page);
    assert.equal(await columns(page, ".desktop-shell"), 2);
    assert.equal(await columns(page, ".connect-grid"), 2);
    assert.equal(await page.$eval(".desktop-shell", (el) => getComputedStyle(el).gridTemplateColumns.split(" ")[0]), "320px");
    const sidebar = await page.locator(".sidebar").boundingBox();
    const workspace = await page.locator(".workspace").boundingBox();
    assert.ok(workspace.x > sidebar.x + sidebar.width, "workspace beside the sidebar");
    const button = await page.locator("#connectButton").boundingBox();
    assert.ok(button.y >= 0 && button.y + button.height <= 820 && button.x + button.width <= 1280, "connect button in view");

    await page.setViewportSize({ width: 1279, height: 820 });
    assert.equal(await columns(page, ".desktop-shell"), 1);
    assert.equal(await columns(page, ".connect-grid"), 1);
    const stacked = await page.locator(".workspace").boundingBox();
    const side = await page.locator(".sidebar").boundingBox();
    assert.ok(stacked.y >= side.y + side.height, "workspace below the sidebar");

    const regions = await page.evaluate(() =>
      [".window-chrome", ".window-brand", ".window-chrome-center", ".window-actions", ".window-action"].map((selector) =>
        getComputedStyle(document.querySelector(selector)).getPropertyValue("-webkit-app-region"),
      ),
    );
    assert.deepEqual(regions, ["drag", "drag", "no-drag", "no-drag", "no-drag"]);
    assert.equal(await page.$eval(".workspace-kicker", (el) => getComputedStyle(el).textTransform), "uppercase");
  } finally {
    await session.close();
  }
});

test("scrolled to the end, the title bar stays 12 px below the top and its buttons take clicks", async () => {
  const cases = [
    ["registration form", 1520, 980, SIGNED_OUT],
    ["registration form", 1280, 820, SIGNED_OUT],
    ["signed-in shell", 1520, 600, signedIn()],
    ["signed-in shell", 1279, 820, signedIn()],
  ];
  for (const [shell, width, height, auth] of cases) {
    const session = await launch({ viewport: { width, height } });
    try {
      const { page, host } = await openPage(session, { host: new FakeHost({ desktop_get_auth: ok(auth) }) });
      if (auth === SIGNED_OUT) await page.click('[data-auth-tab="register"]');
      await afterAnimation(page);
      const scrolled = await page.evaluate(() => {
        window.scrollTo(0, document.documentElement.scrollHeight);
        return window.scrollY;
      });
      const where = `${shell} at ${width}x${height}`;
      assert.ok(scrolled > 0, `${where} scrolls`);
      const bar = await page.locator(".window-chrome").boundingBox();
      assert.equal(bar.y, 12, where);
      host.clear();
      for (const action of ["minimize", "hide", "quit"]) {
        // A click at the spot, without scrolling anything into view first.
        const box = await page.locator(`[data-window-action="${action}"]`).boundingBox();
        await page.mouse.click(box.x + box.width / 2, box.y + box.height / 2);
      }
      await waitUntil(async () => host.calls.length === 3, `three window commands, ${where}`);
      assert.deepEqual(host.commands(), ["desktop_minimize_window", "desktop_hide_window", "desktop_quit_app"], where);
      assert.equal(await page.evaluate(() => window.scrollY), scrolled, `${where} still scrolled to the end`);
    } finally {
      await session.close();
    }
  }
});

test("long texts stay inside their boxes: the e-mail ends in an ellipsis, notices and the status text wrap", async () => {
  const email = "o'brien&averyveryverylongmailboxname.with.more.parts@mail.subdomain.example-company.com";
  const details =
    "HTTP status server error (502 Bad Gateway) for url (https://api.quenlivpn.com/api/client/session/averyveryverylongpathaveryveryverylongpathaveryveryverylongpath)";
  for (const [width, height] of [
    [1520, 980],
    [1280, 820],
  ]) {
    const session = await launch({ viewport: { width, height } });
    try {
      const host = new FakeHost({
        desktop_get_auth: ok(signedIn({ email })),
        vpn_connect: fail(appError("api_request_failed", "The desktop app could not complete the API request.", details, true)),
      });
      const { page } = await openPage(session, { host, before: (opened) => opened.clock.install({ time: 0 }) });
      // The notice stays until the clock moves.
      await page.clock.pauseAt(60_000);
      await page.click("#connectButton");
      await waitForToast(page, "502 Bad Gateway");
      await afterAnimation(page);
      const where = `${width}x${height}`;
      const fits = await page.evaluate(() =>
        [".sidebar-user-copy", "#toastRegion .toast", ".connect-status-card > p", ".connect-status-card"].map((selector) => {
          const el = document.querySelector(selector);
          const box = el.getBoundingClientRect();
          const parent = el.parentElement.getBoundingClientRect();
          return {
            selector,
            scrolls: el.scrollWidth > el.clientWidth,
            outside: box.left < parent.left || box.right > parent.right + 0.5 || box.right > window.innerWidth,
          };
        }),
      );
      for (const fit of fits) assert.deepEqual(fit, { selector: fit.selector, scrolls: false, outside: false }, where);
      assert.ok(
        await page.evaluate(() => document.documentElement.scrollWidth <= document.documentElement.clientWidth),
        `${where}: nothing runs out sideways`,
      );
      const line = await page.$eval(".sidebar-user-copy strong", (el) => {
        const style = getComputedStyle(el);
        return {
          title: el.title,
          text: el.textContent,
          style: [style.overflowX, style.whiteSpace, style.textOverflow],
          cut: el.scrollWidth > el.clientWidth,
          oneLine: el.getClientRects().length === 1 && el.clientHeight < 2 * parseFloat(style.fontSize),
        };
      });
      assert.deepEqual(line, { title: email, text: email, style: ["hidden", "nowrap", "ellipsis"], cut: true, oneLine: true }, where);
    } finally {
      await session.close();
    }
  }
});

test("card paragraphs and every button row keep their spacing, the WireGuard card's too", async () => {
  const session = await launch();
  try {
    const host = new FakeHost({
      desktop_get_auth: ok(signedIn()),
      vpn_get_status: ok(vpnStatus("connected", { activeTunnel: tunnel({ stats: { latestHandshake: "3 seconds ago", transfer: "1 KiB" } }) })),
    });
    const { page } = await openPage(session, { host });
    await afterAnimation(page);
    const marginTop = (selector) => page.$$eval(selector, (nodes) => nodes.map((el) => getComputedStyle(el).marginTop));
    assert.deepEqual(await marginTop(".connect-status-card p"), ["12px", "12px", "12px", "12px"]);
    assert.deepEqual(await marginTop(".button-row"), ["16px"]);
    const copy = await page.locator(".wireguard-copy").boundingBox();
    const row = await page.locator(".wireguard-card .button-row").boundingBox();
    assert.equal(row.y - copy.y, 16, "the buttons beside the text start 16 px lower");
  } finally {
    await session.close();
  }
});

// The glows and the panels' glass as live filters would draw them: the glows as blurred discs of
// their colours, the panels re-blurring their backdrop. The style sheet draws the same look by
// cheaper means (gradients, the backdrop shown as it is); with these rules on top, each view must
// look the same.
const LIVE_FILTERS = `
  .ambient::before { display: none; }
  .ambient { filter: blur(90px); }
  .ambient-a { background: rgba(80, 120, 255, 0.24); }
  .ambient-b { background: rgba(76, 204, 244, 0.15); }
  .ambient-c { background: rgba(90, 239, 189, 0.12); }
  .sidebar, .panel, .auth-card { backdrop-filter: blur(20px); }
`;
// The end-to-end run's measure: at most 0.2 % of the pixels differ by more than 3 %.
const COLOUR_TOLERANCE = "3%";
const DIFFERING_SHARE = 0.002;

function differingPixels(a, b) {
  // ImageMagick prints the count on standard error and exits with 1 when the pictures differ.
  try {
    execFileSync("/usr/bin/compare", ["-metric", "AE", "-fuzz", COLOUR_TOLERANCE, a, b, "null:"], { stdio: "pipe" });
    return 0;
  } catch (error) {
    if (error.status !== 1) throw error;
    return Number.parseFloat(error.stderr.toString());
  }
}

test("the glows and the glass look as the live filters would draw them", async () => {
  fs.mkdirSync(artifactsDir, { recursive: true });
  const session = await launch();
  try {
    const host = new FakeHost();
    const { page } = await openPage(session, { host });
    const views = [
      ["sign-in", async () => {}],
      [
        "notice",
        async () => {
          await page.click("#loginButton"); // empty fields: an error notice, held by the page's clock
          await waitForToast(page, "");
        },
      ],
      [
        "connected",
        async () => {
          await page.keyboard.press("Escape");
          await page.evaluate(
            ([auth, status]) => {
              state.auth = auth;
              state.status = status;
              render();
            },
            [signedIn(), vpnStatus("connected", { activeTunnel: tunnel() })],
          );
        },
      ],
      ["recharge", () => page.click('[data-view="recharge"]')],
      ["settings", () => page.click('[data-view="settings"]')],
    ];
    const { width, height } = page.viewportSize();
    for (const [view, show] of views) {
      await show();
      await afterAnimation(page);
      const cheap = path.join(artifactsDir, `look-${view}.png`);
      const live = path.join(artifactsDir, `look-${view}-live-filters.png`);
      await page.screenshot({ path: cheap });
      const style = await page.addStyleTag({ content: LIVE_FILTERS });
      await page.screenshot({ path: live });
      await style.evaluate((node) => node.remove());
      const differing = differingPixels(cheap, live);
      assert.ok(
        differing <= DIFFERING_SHARE * width * height,
        `${view}: ${differing} of ${width * height} pixels differ by more than ${COLOUR_TOLERANCE}`,
      );
    }
  } finally {
    await session.close();
  }
});
