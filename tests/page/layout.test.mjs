// Layout at the window's sizes, the drag region, and screenshots for a person to look at.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { test } from "node:test";
import { FakeHost, artifactsDir, launch, ok, openPage, signedIn, tunnel, vpnStatus } from "./harness.mjs";

const columns = (page, selector) =>
  page.$eval(selector, (el) => getComputedStyle(el).gridTemplateColumns.split(" ").filter(Boolean).length);

// Lets the entry animation (220 ms) finish before measuring or taking a picture.
const afterAnimation = (page) => page.waitForTimeout(300);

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

test("one column at 1280 px, two at 1281 px; the title bar is the drag region but for its controls", async () => {
  const session = await launch({ viewport: { width: 1281, height: 900 } });
  try {
    const { page } = await openPage(session, { host: new FakeHost({ desktop_get_auth: ok(signedIn()) }) });
    await afterAnimation(page);
    assert.equal(await columns(page, ".desktop-shell"), 2);
    assert.equal(await columns(page, ".connect-grid"), 2);
    assert.equal(await page.$eval(".desktop-shell", (el) => getComputedStyle(el).gridTemplateColumns.split(" ")[0]), "320px");
    const sidebar = await page.locator(".sidebar").boundingBox();
    const workspace = await page.locator(".workspace").boundingBox();
    assert.ok(workspace.x > sidebar.x + sidebar.width, "workspace beside the sidebar");

    await page.setViewportSize({ width: 1280, height: 900 });
    assert.equal(await columns(page, ".desktop-shell"), 1);
    assert.equal(await columns(page, ".connect-grid"), 1);
    const stacked = await page.locator(".workspace").boundingBox();
    const side = await page.locator(".sidebar").boundingBox();
    assert.ok(stacked.y >= side.y + side.height, "workspace below the sidebar");
    assert.equal(await page.$eval(".window-chrome", (el) => getComputedStyle(el).position), "sticky");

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
