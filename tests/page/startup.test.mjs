// Start-up sequence, catalogue mapping, preview mode and escaping.
import assert from "node:assert/strict";
import { test } from "node:test";
import {
  FakeHost,
  STARTUP_COMMANDS as STARTUP,
  appError,
  catalogue,
  fail,
  installStatus,
  ok,
  settle,
  signedIn,
  text,
  toasts,
  tunnel,
  vpnStatus,
  withPage,
} from "./harness.mjs";

test("start-up calls the five commands in order with empty arguments and maps the catalogue", async () => {
  const host = new FakeHost({
    desktop_get_auth: ok(signedIn()),
    vpn_get_status: ok(vpnStatus("connected", { activeTunnel: tunnel({ stats: { latestHandshake: "5 seconds ago", transfer: null } }) })),
  });
  await withPage({ host }, async ({ page }) => {
    await settle(page);
    assert.deepEqual(host.commands(), STARTUP);
    for (const call of host.calls) assert.deepEqual(call.args, {});
    assert.equal(await page.title(), "QuenliVPN");

    // First catalogue node in use, with the page's own latency and note.
    assert.equal(await text(page, ".connect-card strong"), "Tokyo A");
    assert.equal(await text(page, ".connect-card p"), "节点出口 203.0.113.7:51820");
    assert.deepEqual(await page.locator(".server-meta small").allTextContents(), ["JP", "40 ms"]);
    const servers = await page.evaluate(() => state.servers.map((s) => [s.id, s.latency, s.available]));
    assert.deepEqual(servers, [
      ["tokyo-a", 40, true],
      ["osaka-b", 48, false],
      ["seoul-c", 56, false],
    ]);
    assert.equal(await page.evaluate(() => state.selectedServerId), "tokyo-a");

    // Status from vpn_get_status.
    assert.equal(await text(page, ".connect-button"), "断开");
    assert.deepEqual(await page.locator(".connect-status-card p").allTextContents(), [
      "已连接到节点",
      "节点：Tokyo A",
      "最近握手：5 seconds ago",
    ]);
    assert.equal(await page.locator(".wireguard-card.is-ready").count(), 1);

    // Plans: price rounded from cents (a half up, missing as 0), period in days.
    await page.click('[data-view="recharge"]');
    const cards = await page.$$eval(".plan-card", (nodes) =>
      nodes.map((n) => [...n.querySelectorAll("span,strong,small")].map((e) => e.textContent.trim())),
    );
    assert.deepEqual(cards, [
      ["Alpha", "¥30", "30天 / 1 台设备"],
      ["Beta", "¥29", "90天 / 2 台设备"],
      ["Gamma", "¥0", "365天 / 5 台设备"],
    ]);
    assert.deepEqual(await toasts(page), []);
  });
});

test("empty catalogue lists keep the built-in plans and node", async () => {
  const host = new FakeHost({
    desktop_get_auth: ok(signedIn()),
    desktop_get_public_bootstrap: ok(catalogue({ plans: [], nodes: [] })),
  });
  await withPage({ host }, async ({ page }) => {
    assert.equal(await text(page, ".connect-card strong"), "日本 Tokyo 1");
    assert.equal(await text(page, ".connect-card p"), "你的日本专线节点，登录后可直接分配独立 WireGuard 配置。");
    assert.deepEqual(await page.locator(".server-meta small").allTextContents(), ["JP", "42 ms"]);
    await page.click('[data-view="recharge"]');
    assert.deepEqual(await page.locator(".plan-card strong").allTextContents(), ["¥29", "¥79", "¥268"]);
  });
});

// Each start-up command in turn rejects: the later ones are never called.
for (const [index, command] of STARTUP.entries()) {
  test(`start-up stops at the first rejection (${command})`, async () => {
    const host = new FakeHost({
      desktop_get_auth: ok(signedIn()),
      [command]: fail(appError("api_request_failed", "The desktop app could not complete the API request.", "error sending request for url (https://api.invalid/x)", true)),
    });
    await withPage({ host }, async ({ page }) => {
      await settle(page);
      assert.deepEqual(host.commands(), STARTUP.slice(0, index + 1));
      assert.deepEqual(await toasts(page), [{ text: "无法连接到服务，请检查网络或稍后重试。", error: true }]);
      // Neither mapping ran: the built-in node stays.
      assert.equal(await page.evaluate(() => state.servers[0].id), "jp-1");
      const signedInShell = await page.locator(".desktop-shell").count();
      assert.equal(signedInShell, index >= 2 ? 1 : 0, "the session is used once it was read");
    });
  });
}

test("an unreachable catalogue keeps the session, initial WireGuard card and idle status", async () => {
  const host = new FakeHost({
    desktop_get_auth: ok(signedIn()),
    desktop_get_public_bootstrap: fail(appError("api_request_failed", "The desktop app could not complete the API request.", "HTTP status client error (404 Not Found) for url (https://api.invalid/api/public/bootstrap)", true)),
  });
  await withPage({ host }, async ({ page }) => {
    assert.deepEqual(await toasts(page), [{ text: "当前服务器接口尚未同步完成，请稍后重试。", error: true }]);
    assert.equal(await page.evaluate(() => state.bootstrap.productName), "QuenliVPN");
    assert.equal(await text(page, ".wireguard-copy strong"), "首次使用前需安装 WireGuard");
    assert.equal(await text(page, ".connect-status-card p"), "尚未连接");
    assert.equal(await text(page, ".connect-card strong"), "日本 Tokyo 1");
  });
});

for (const bridge of ["none", "core-only"]) {
  test(`preview mode without a full bridge (${bridge}) sends nothing and simulates the flows`, async () => {
    const host = new FakeHost();
    await withPage({ host, bridge }, async ({ page }) => {
      assert.equal(await page.title(), "QuenliVPN");
      assert.equal(await page.evaluate(() => state.isDesktop), false);
      assert.equal(await page.locator(".auth-shell").count(), 1);

      // Window buttons do nothing.
      await page.click('[data-window-action="quit"]');

      // Sign-in with any non-empty values.
      await page.fill("#loginEmailInput", " preview@example.com ");
      await page.fill("#loginPasswordInput", "x");
      await page.click("#loginButton");
      assert.equal(await text(page, ".sidebar-user-copy strong"), "preview@example.com");
      assert.equal(await text(page, ".sidebar-user-copy span"), "季付套餐");

      // Connect toggles a simulated status; install shows the preview notice.
      await page.click("#connectButton");
      assert.equal(await text(page, ".connect-status-card p"), "预览模式已模拟连接成功");
      assert.equal(await text(page, ".connect-status-card p.status-line"), "节点：日本 Tokyo 1");
      assert.equal(await text(page, "#connectButton"), "断开");
      await page.click("#connectButton");
      assert.equal(await text(page, ".connect-status-card p"), "预览模式已断开");
      await page.click("#installWireGuardButton");
      await page.click("#refreshWireGuardButton");

      // The preview account's view.
      await page.click('[data-view="account"]');
      assert.deepEqual(await page.locator(".info-card strong").allTextContents(), [
        "preview@example.com",
        "QN-000001",
        "2026-12-31T23:59:59.000Z",
        "3",
      ]);

      // Sign-out resets locally.
      await page.click("#logoutButton");
      assert.equal(await page.locator(".auth-shell").count(), 1);
      assert.equal(await page.evaluate(() => state.status.bridgeMessage), "尚未连接");

      assert.deepEqual(
        (await toasts(page)).map((t) => t.text),
        ["预览模式下已模拟登录。", "当前页面是浏览器预览，WireGuard 安装仅桌面版可用。"],
      );
      assert.deepEqual(host.calls, []);
    });
  });
}

test("signing out of the preview while connected drops its tunnel", async () => {
  await withPage({ bridge: "none" }, async ({ page }) => {
    const signIn = async () => {
      await page.fill("#loginEmailInput", "preview@example.com");
      await page.fill("#loginPasswordInput", "x");
      await page.click("#loginButton");
    };
    await signIn();
    await page.click("#connectButton");
    assert.equal(await text(page, ".window-chrome .pill"), "已连接");
    await page.click("#logoutButton");
    assert.equal(await text(page, ".window-chrome .pill"), "未连接");
    await signIn();
    assert.equal(await text(page, "#connectButton"), "连接");
    assert.deepEqual(await page.locator(".connect-status-card p").allTextContents(), ["尚未连接"]);
  });
});

test("values with markup characters are shown literally", async () => {
  const nasty = `<img src=x onerror="window.__pwned=1">O'Neil & "Co"`;
  const host = new FakeHost({
    desktop_get_auth: ok(signedIn({ email: nasty, inviteCode: `a"b<c` })),
    desktop_get_public_bootstrap: ok(catalogue({ nodes: [{ id: "n'1", displayName: nasty, region: "<R>", endpoint: "e&1", status: "active" }] })),
    desktop_get_wireguard_install_status: ok(installStatus(false)),
  });
  await withPage({ host }, async ({ page }) => {
    assert.equal(await text(page, ".connect-card strong"), nasty);
    assert.equal(await text(page, ".sidebar-user-copy strong"), nasty);
    assert.equal(await page.locator("#app img").count(), 0);
    await page.click('[data-view="share-money"]');
    // The code goes into the link unencoded and is escaped in the markup only.
    assert.equal(await text(page, ".share-card strong"), `https://share.quenlivpn.com/r/a"b<c`);
    assert.equal(await page.getAttribute('[data-copy]', "data-copy"), `https://share.quenlivpn.com/r/a"b<c`);
    assert.equal(await page.evaluate(() => window.__pwned), undefined);
  });
});
