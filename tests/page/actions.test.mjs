// Connect and disconnect, the WireGuard refresh and install chain, window buttons,
// copy and open, and the settings toggles.
import assert from "node:assert/strict";
import { test } from "node:test";
import {
  FakeHost,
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
  waitForToast,
  waitUntil,
  withPage,
} from "./harness.mjs";

function signedInHost(answers = {}) {
  return new FakeHost({ desktop_get_auth: ok(signedIn()), ...answers });
}

// For tests that read notices: they stay until the page's clock moves, however slow the machine.
function withNotices(options, body) {
  const before = async (page) => {
    await page.clock.install({ time: 0 });
    if (options.before) await options.before(page);
  };
  return withPage({ ...options, before }, async (opened) => {
    await opened.page.clock.pauseAt(60_000);
    return body(opened);
  });
}

test("connect sends the node, hides the window, then announces; the view shows the tunnel", async () => {
  const connected = vpnStatus("connected", {
    activeTunnel: tunnel({ stats: { endpoint: null, latestHandshake: "12 seconds ago", transfer: "1.2 KiB received, 3.4 KiB sent", rawShowOutput: null } }),
  });
  const host = signedInHost({ vpn_connect: ok(connected) });
  await withPage({ host }, async ({ page }) => {
    assert.equal(await text(page, "#connectButton"), "连接");
    assert.equal(await page.getAttribute(".window-chrome .pill", "class"), "pill warn");
    host.clear();
    await page.click("#connectButton");
    await waitForToast(page, "已连接，已转入后台运行");
    assert.deepEqual(host.calls, [
      { command: "vpn_connect", args: { request: { nodeId: "tokyo-a", displayName: "Tokyo A" } } },
      { command: "desktop_hide_window", args: {} },
    ]);
    assert.equal(await text(page, "#connectButton"), "断开");
    assert.equal(await page.getAttribute("#connectButton", "class"), "connect-button is-connected");
    assert.equal(await page.getAttribute(".window-chrome .pill", "class"), "pill live");
    assert.equal(await page.getAttribute(".status-pill", "class"), "status-pill is-connected");
    assert.deepEqual(await page.locator(".connect-status-card p.status-line").allTextContents(), [
      "节点：Tokyo A",
      "最近握手：12 seconds ago",
      "流量：1.2 KiB received, 3.4 KiB sent",
    ]);
  });
});

test("a connected tunnel stays connected when hiding the window fails; the failure is an error notice", async () => {
  const host = signedInHost({ desktop_hide_window: fail("Command desktop_hide_window not found") });
  await withNotices({ host }, async ({ page }) => {
    await page.click("#connectButton");
    const message = "当前服务器接口尚未同步完成，请稍后重试。";
    await waitForToast(page, message);
    await page.locator("#connectButton", { hasText: "断开" }).waitFor();
    assert.deepEqual(await toasts(page), [{ text: message, error: true }]);
    assert.deepEqual(await page.evaluate(() => [state.status.phase, state.status.lastError]), ["connected", null]);
    assert.equal(await text(page, ".window-chrome .pill"), "已连接");
    assert.equal(await page.getAttribute(".status-pill", "class"), "status-pill is-connected");
    assert.equal(await text(page, ".connect-status-card p"), "已连接到节点");
  });
});

test("a connect result that is not connected neither hides the window nor announces", async () => {
  const host = signedInHost({ vpn_connect: ok(vpnStatus("idle")) });
  await withPage({ host }, async ({ page }) => {
    host.clear();
    await page.click("#connectButton");
    await waitUntil(async () => host.calls.length === 1, "vpn_connect");
    await settle(page);
    assert.deepEqual(host.commands(), ["vpn_connect"]);
    assert.deepEqual(await toasts(page), []);
  });
});

test("connect refusals: unavailable node, missing WireGuard; nothing is sent", async () => {
  const cases = [
    [{ desktop_get_public_bootstrap: ok(catalogue({ nodes: [{ id: "x", displayName: "X", region: "JP", endpoint: "e", status: "maintenance" }] })) }, "当前节点暂不可用"],
    [{ desktop_get_wireguard_install_status: ok(installStatus(false)) }, "请先安装 WireGuard，再发起正式连接。"],
  ];
  for (const [answers, expected] of cases) {
    const host = signedInHost(answers);
    await withNotices({ host }, async ({ page }) => {
      host.clear();
      await page.click("#connectButton");
      assert.deepEqual(await toasts(page), [{ text: expected, error: true }]);
      assert.deepEqual(host.calls, []);
    });
  }
});

test("a failed connect becomes the status text and an error notice", async () => {
  const host = signedInHost({
    vpn_connect: fail(appError("api_request_failed", "The desktop app could not complete the API request.", "error sending request for url (https://api.invalid/api/client/session)", true)),
  });
  await withNotices({ host }, async ({ page }) => {
    await page.click("#connectButton");
    const message = "无法连接到服务，请检查网络或稍后重试。";
    await waitForToast(page, message);
    assert.deepEqual(await toasts(page), [{ text: message, error: true }]);
    assert.equal(await text(page, ".connect-status-card p"), message);
    assert.equal(await text(page, ".window-chrome .pill"), "连接异常");
    assert.equal(await page.getAttribute(".window-chrome .pill", "class"), "pill danger");
    assert.equal(await page.getAttribute(".status-pill", "class"), "status-pill is-error");
    assert.equal(await text(page, "#connectButton"), "连接");
    assert.equal(await page.evaluate(() => state.status.lastError.code), "api_request_failed");
    assert.equal(host.callsOf("desktop_hide_window").length, 0);
  });
});

test("disconnect sends the tunnel name and needs neither an available node nor WireGuard", async () => {
  const host = signedInHost({
    vpn_get_status: ok(vpnStatus("connected", { activeTunnel: tunnel() })),
    desktop_get_wireguard_install_status: ok(installStatus(false)),
    desktop_get_public_bootstrap: ok(catalogue({ nodes: [{ id: "tokyo-a", displayName: "Tokyo A", region: "JP", endpoint: "e", status: "maintenance" }] })),
  });
  await withPage({ host }, async ({ page }) => {
    host.clear();
    await page.click("#connectButton");
    await page.locator("#connectButton", { hasText: /^连接$/ }).waitFor();
    assert.deepEqual(host.calls, [{ command: "vpn_disconnect", args: { request: { tunnelName: "qn-tokyo-a" } } }]);
    assert.equal(await text(page, ".connect-status-card p"), "已断开连接");
    assert.deepEqual(await toasts(page), [], "a disconnect shows no notice");
  });
});

test("disconnect without a tunnel name sends null; a failed one keeps the tunnel and offers the disconnect again", async () => {
  const host = signedInHost({
    vpn_get_status: ok(vpnStatus("connected", { activeTunnel: tunnel({ tunnelName: "" }) })),
    vpn_disconnect: fail(appError("wireguard_command_failed", "WireGuard command failed.", "Access is denied.", true)),
  });
  await withPage({ host }, async ({ page }) => {
    await page.click("#connectButton");
    await waitForToast(page, "权限不足，请使用管理员身份运行客户端。");
    assert.deepEqual(host.callsOf("vpn_disconnect")[0].args, { request: { tunnelName: null } });
    assert.equal(await text(page, "#connectButton"), "断开");
    assert.equal(await text(page, ".connect-status-card p.status-line"), "节点：Tokyo A");
    await page.click("#connectButton");
    await waitUntil(async () => host.callsOf("vpn_disconnect").length === 2, "the disconnect again");
    assert.deepEqual(host.callsOf("vpn_connect"), []);
  });
});

test("busy phases and the WireGuard busy flag disable the button and stop the handler", async () => {
  for (const [phase, label] of [
    ["connecting", "连接中..."],
    ["disconnecting", "断开中..."],
  ]) {
    const host = signedInHost({ vpn_get_status: ok(vpnStatus(phase)) });
    await withPage({ host }, async ({ page }) => {
      assert.equal(await text(page, "#connectButton"), label);
      assert.equal(await page.isDisabled("#connectButton"), true);
      host.clear();
      await page.evaluate(() => handleConnectToggle());
      assert.deepEqual(host.calls, []);
      assert.deepEqual(await toasts(page), []);
    });
  }
});

// A connect or disconnect held unanswered, then answered or refused: the command, the status the
// page starts from, the button's label before, while and after, the answer, the notice that shows
// it was applied, and the controls that wait meanwhile (refresh, sign-out, and the install
// button where WireGuard is missing).
const TUNNEL_COMMANDS_HELD = [
  ["vpn_connect", vpnStatus("idle"), installStatus(true), "连接", "连接中...", "断开", ok(vpnStatus("connected", { activeTunnel: tunnel() })), "已连接，已转入后台运行"],
  ["vpn_connect", vpnStatus("idle"), installStatus(true), "连接", "连接中...", "连接", fail(appError("api_request_failed", "x", "error sending request for url (https://api.invalid/)", true)), "无法连接到服务，请检查网络或稍后重试。"],
  ["vpn_disconnect", vpnStatus("connected", { activeTunnel: tunnel() }), installStatus(false), "断开", "断开中...", "连接", ok(vpnStatus("idle", { bridgeMessage: "已断开连接" })), null],
  // A failed disconnect leaves the tunnel recorded: the button offers the disconnect again.
  ["vpn_disconnect", vpnStatus("connected", { activeTunnel: tunnel() }), installStatus(false), "断开", "断开中...", "断开", fail(appError("wireguard_command_failed", "WireGuard command failed.", "Access is denied.", true)), "权限不足，请使用管理员身份运行客户端。"],
];

test("while a connect or disconnect is unanswered its button says so and keeps the focus; nothing that waits for the controller is sent, the window buttons work", async () => {
  for (const [command, status, install, before, during, after, answer, notice] of TUNNEL_COMMANDS_HELD) {
    const name = `${command} ${answer.ok ? "answered" : "refused"}`;
    const host = signedInHost({ vpn_get_status: ok(status), desktop_get_wireguard_install_status: ok(install) });
    await withNotices({ host }, async ({ page }) => {
      const waiting = ["#refreshWireGuardButton", "#logoutButton", ...(install.installed ? [] : ["#installWireGuardButton"])];
      const marks = (selector) => page.$eval(selector, (el) => [el.getAttribute("aria-disabled"), el.getAttribute("aria-busy")]);
      // What the phase decides: the chips and the status card.
      const shown = () => page.$$eval(".window-chrome .pill, .status-pill, .connect-status-card", (nodes) => nodes.map((n) => n.outerHTML));
      const phaseShown = await shown();
      assert.equal(await text(page, "#connectButton"), before, name);
      host.clear();
      let release;
      host.once(command, new Promise((resolve) => (release = resolve)));
      await page.focus("#connectButton");
      await page.keyboard.press("Enter");
      await waitUntil(async () => host.callsOf(command).length === 1, command);
      await settle(page);

      assert.equal(await text(page, "#connectButton"), during, name);
      assert.deepEqual(await marks("#connectButton"), ["true", "true"], name);
      assert.equal(await page.evaluate(() => document.activeElement.id), "connectButton", name);
      for (const selector of waiting) assert.deepEqual(await marks(selector), ["true", null], `${name}: ${selector}`);
      assert.deepEqual(await shown(), phaseShown, `${name}: the phase shows as before`);
      assert.equal(await page.evaluate(() => state.status.phase), status.phase, name);

      // A second press, by key or pointer, and every waiting control, by click or by its handler.
      await page.keyboard.press("Enter");
      for (const selector of ["#connectButton", ...waiting]) await page.click(selector, { force: true });
      await page.evaluate(() =>
        Promise.all([handleConnectToggle(), refreshWireGuardInstallStatus(), logoutDesktopUser(), handleWireGuardInstall()]),
      );
      for (const action of ["minimize", "hide", "quit"]) await page.click(`[data-window-action="${action}"]`);
      await waitUntil(async () => host.calls.length === 4, "the window commands");
      await settle(page);
      assert.deepEqual(host.commands(), [command, "desktop_minimize_window", "desktop_hide_window", "desktop_quit_app"], name);
      assert.deepEqual(await toasts(page), [], `${name}: the refused presses say nothing`);
      // The title bar's buttons took the focus; the answer's render must leave it where it is.
      await page.focus("#connectButton");

      host.clear();
      release(answer);
      if (notice) await waitForToast(page, notice);
      await page.locator("#connectButton", { hasText: new RegExp(`^${after}$`) }).waitFor();
      await settle(page);
      assert.deepEqual(host.commands(), command === "vpn_connect" && answer.ok ? ["desktop_hide_window"] : [], name);
      assert.equal(await page.evaluate(() => state.ui.tunnelBusy), null, name);
      assert.equal(await page.evaluate(() => document.activeElement.id), "connectButton", name);
      for (const selector of ["#connectButton", ...waiting]) assert.deepEqual(await marks(selector), [null, null], `${name}: ${selector} after`);
      assert.equal(await page.evaluate(() => state.status.phase), answer.ok ? answer.value.phase : "error", name);

      // Usable again: refresh (which finds WireGuard, for a connect to be sent), the button itself, sign-out.
      host.clear();
      host.answer("desktop_get_wireguard_install_status", ok(installStatus(true)));
      await page.click("#refreshWireGuardButton");
      await page.locator(".wireguard-card.is-ready").waitFor();
      const next = host.defer(after === "断开" ? "vpn_disconnect" : "vpn_connect");
      await page.click("#connectButton");
      await waitUntil(async () => host.calls.length === 2, `${name}: the button again`);
      next.resolve(vpnStatus("idle"));
      await page.locator("#connectButton:not([aria-busy])").waitFor();
      await page.click("#logoutButton");
      await page.locator(".auth-shell").waitFor();
      assert.deepEqual(
        host.commands(),
        ["desktop_get_wireguard_install_status", after === "断开" ? "vpn_disconnect" : "vpn_connect", "desktop_logout", "vpn_get_status"],
        name,
      );
    });
  }
});

test("the install chain downloads, installs, refreshes and announces", async () => {
  const host = signedInHost({ desktop_get_wireguard_install_status: ok(installStatus(false)) });
  await withNotices({ host }, async ({ page }) => {
    assert.equal(await text(page, "#installWireGuardButton"), "下载并安装 WireGuard");
    host.clear();
    host.answer("desktop_get_wireguard_install_status", ok(installStatus(true, true)));
    const download = host.defer("desktop_download_wireguard_installer");
    await page.click("#installWireGuardButton");
    await waitUntil(async () => host.calls.length === 1, "download");
    assert.equal(await text(page, "#installWireGuardButton"), "处理中...");
    for (const id of ["#installWireGuardButton", "#refreshWireGuardButton", "#connectButton"]) {
      assert.equal(await page.isDisabled(id), true, id);
    }
    await page.evaluate(() => handleWireGuardInstall());
    assert.equal(host.calls.length, 1, "a second start while busy does nothing");
    download.resolve(installStatus(false, true));
    await waitForToast(page, "WireGuard 已安装完成，可以开始连接。");
    assert.deepEqual(host.calls, [
      { command: "desktop_download_wireguard_installer", args: {} },
      { command: "desktop_install_wireguard", args: {} },
      { command: "desktop_get_wireguard_install_status", args: {} },
      { command: "vpn_get_status", args: {} },
    ]);
    assert.deepEqual(await toasts(page), [
      { text: "正在下载 WireGuard 安装组件...", error: false },
      { text: "正在启动 WireGuard 安装...", error: false },
      { text: "WireGuard 已安装完成，可以开始连接。", error: false },
    ]);
    assert.equal(await page.locator("#installWireGuardButton").count(), 0);
    assert.equal(await page.locator(".wireguard-card.is-ready").count(), 1);
    assert.equal(await page.isDisabled("#refreshWireGuardButton"), false);
  });
});

test("a cached installer skips the download; a fresh status without WireGuard is an error", async () => {
  const host = signedInHost({
    desktop_get_wireguard_install_status: ok(installStatus(false, true)),
    desktop_install_wireguard: ok(installStatus(false, true)),
  });
  await withNotices({ host }, async ({ page }) => {
    assert.equal(await text(page, "#installWireGuardButton"), "安装 WireGuard");
    host.clear();
    await page.click("#installWireGuardButton");
    await waitUntil(async () => (await toasts(page)).length === 2, "two notices");
    assert.deepEqual(host.commands(), ["desktop_install_wireguard", "desktop_get_wireguard_install_status", "vpn_get_status"]);
    assert.deepEqual(await toasts(page), [
      { text: "正在启动 WireGuard 安装...", error: false },
      { text: "WireGuard 尚未安装完成，请重新安装。", error: true },
    ]);
    assert.equal(await text(page, "#installWireGuardButton"), "安装 WireGuard");
  });
});

test("a failed download installs nothing; a failed install after a download keeps the cache", async () => {
  const host = signedInHost({
    desktop_get_wireguard_install_status: ok(installStatus(false)),
    desktop_download_wireguard_installer: fail(appError("download_url_missing", "WireGuard download URL is not available.")),
  });
  await withPage({ host }, async ({ page }) => {
    host.clear();
    await page.click("#installWireGuardButton");
    await waitForToast(page, "暂时无法获取安装包地址，请稍后重试。");
    await settle(page);
    assert.deepEqual(host.commands(), ["desktop_download_wireguard_installer"]);
    assert.equal(await text(page, "#installWireGuardButton"), "下载并安装 WireGuard");
    assert.equal(await page.isDisabled("#installWireGuardButton"), false);

    host.answer("desktop_download_wireguard_installer", ok(installStatus(false, true)));
    host.answer("desktop_install_wireguard", fail(appError("wireguard_installer_missing", "The WireGuard installer has not been downloaded yet.")));
    host.clear();
    await page.click("#installWireGuardButton");
    await waitForToast(page, "尚未下载 WireGuard 安装组件。");
    await settle(page);
    assert.deepEqual(host.commands(), ["desktop_download_wireguard_installer", "desktop_install_wireguard"]);
    assert.equal(await text(page, "#installWireGuardButton"), "安装 WireGuard");
  });
});

test("the refresh button replaces the install status, or reports its failure", async () => {
  const host = signedInHost({ desktop_get_wireguard_install_status: ok(installStatus(false)) });
  await withPage({ host }, async ({ page }) => {
    host.answer("desktop_get_wireguard_install_status", ok(installStatus(true)));
    await page.click("#refreshWireGuardButton");
    await page.locator(".wireguard-card.is-ready").waitFor();
    assert.equal(await text(page, ".wireguard-copy strong"), "已安装，可直接连接");
    assert.equal(await page.locator("#installWireGuardButton").count(), 0);

    host.answer("desktop_get_wireguard_install_status", fail("Command desktop_get_wireguard_install_status not found"));
    await page.click("#refreshWireGuardButton");
    await waitForToast(page, "当前服务器接口尚未同步完成，请稍后重试。");
    assert.equal(await page.locator(".wireguard-card.is-ready").count(), 1);
  });
});

test("window buttons send their commands and report failures", async () => {
  const host = new FakeHost();
  await withNotices({ host }, async ({ page }) => {
    const glyphs = await page.$$eval(".window-action", (nodes) => nodes.map((n) => [n.dataset.windowAction, n.textContent, n.getAttribute("aria-label"), n.className]));
    assert.deepEqual(glyphs, [
      ["minimize", "－", "最小化", "window-action"],
      ["hide", "▢", "隐藏到托盘", "window-action"],
      ["quit", "×", "退出程序", "window-action danger"],
    ]);
    host.clear();
    for (const action of ["minimize", "hide", "quit"]) await page.click(`[data-window-action="${action}"]`);
    await waitUntil(async () => host.calls.length === 3, "three window commands");
    assert.deepEqual(host.calls, [
      { command: "desktop_minimize_window", args: {} },
      { command: "desktop_hide_window", args: {} },
      { command: "desktop_quit_app", args: {} },
    ]);
    host.answer("desktop_minimize_window", fail("not allowed"));
    await page.click('[data-window-action="minimize"]');
    await waitForToast(page, "not allowed");
    assert.deepEqual(await toasts(page), [{ text: "not allowed", error: true }]);
  });
});

test("the navigation lists the views in order; each click shows the view's title and content and marks only its item", async () => {
  // id, navigation label, workspace title, the panel's first block and its first heading text.
  const views = [
    ["connect", "连接", "连接中心", "connect-grid", "当前节点"],
    ["account", "账户", "账户资料", "info-grid", "电子邮箱"],
    ["recharge", "套餐", "套餐中心", "plan-grid", "Alpha"],
    ["share-money", "分享赚钱", "分享赚钱", "share-card", "推广链接"],
    ["share-app", "分享应用", "分享应用", "share-card", "应用分享链接"],
    ["support", "客户支持", "客户支持", "support-card", "客户支持"],
    ["settings", "设置", "客户端设置", "settings-list", "自动重连"],
  ];
  await withPage({ host: signedInHost() }, async ({ page }) => {
    const nav = () =>
      page.$$eval(".sidebar-nav > *", (nodes) => nodes.map((n) => [n.dataset.view, n.textContent, n.className]));
    const shown = () =>
      page.evaluate(() => [
        document.querySelector(".workspace-header h2").textContent,
        document.querySelector(".panel > :first-child").className,
        document.querySelector(".panel :is(span, strong)").textContent,
      ]);
    const expectedNav = (active) =>
      views.map(([id, label]) => [id, label, id === active ? "sidebar-nav-item is-active" : "sidebar-nav-item"]);
    assert.deepEqual(await nav(), expectedNav("connect"), "a session starts on the connect view");
    for (const [id, , title, block, heading] of [...views.slice(1), views[0]]) {
      await page.click(`[data-view="${id}"]`);
      assert.deepEqual(await nav(), expectedNav(id), id);
      assert.deepEqual(await shown(), [title, block, heading], id);
    }
  });
});

test("a render keeps the title bar while its markup is unchanged, and gives the markup a whole render gives", async () => {
  await withPage({ host: signedInHost() }, async ({ page }) => {
    // A mark on the element itself, not in its markup.
    const mark = () => page.evaluate(() => (document.querySelector(".window-chrome").seen = true));
    const kept = () => page.evaluate(() => document.querySelector(".window-chrome").seen === true);
    // Whether the markup is what a render from nothing makes.
    const asWhole = () =>
      page.evaluate(() => {
        const shown = dom.root.innerHTML;
        dom.root.replaceChildren();
        render();
        return shown === dom.root.innerHTML;
      });
    await mark();
    for (const id of ["account", "settings", "connect"]) {
      await page.click(`[data-view="${id}"]`);
      assert.equal(await kept(), true, id);
    }
    await page.click('[data-view="settings"]');
    await page.click('[data-toggle-setting="launchAtBoot"]');
    assert.equal(await kept(), true, "a toggle");
    assert.equal(await asWhole(), true, "after renders that kept the title bar");

    // A new status chip is a new title bar; so is the other shell.
    await mark();
    await page.click('[data-view="connect"]');
    await page.click("#connectButton");
    await waitUntil(async () => (await text(page, ".window-chrome .pill")) === "已连接", "the connected chip");
    assert.equal(await kept(), false, "the chip changed");
    assert.equal(await asWhole(), true, "after the chip changed");
    await mark();
    await page.click("#logoutButton");
    await page.locator("#loginEmailInput").waitFor();
    assert.equal(await kept(), false, "signed out");
  });
});

test("copy and open in the share and support views", async () => {
  const host = signedInHost({ desktop_get_auth: ok(signedIn({ inviteCode: "" })) });
  const before = (page) =>
    page.addInitScript(() => {
      window.__opened = [];
      window.open = (...args) => {
        window.__opened.push(args);
        if (window.__openThrows) throw new Error("blocked");
        return null;
      };
    });
  await withNotices({ host, before }, async ({ page }) => {
    await page.click('[data-view="share-money"]');
    assert.equal(await text(page, ".share-card strong"), "https://share.quenlivpn.com/r/RA8888");
    await page.click("text=复制链接");
    await waitForToast(page, "已复制");
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), "https://share.quenlivpn.com/r/RA8888");

    // The open button opens the site's origin; a null handle is no failure.
    await page.click("text=打开推广页");
    await page.click('[data-view="share-app"]');
    assert.equal(await text(page, ".share-card strong"), "https://www.quenlivpn.com/download?code=RA8888");
    assert.equal(await text(page, ".share-card p"), "邀请码：RA8888");
    await page.click("text=打开官网");
    await page.click('[data-view="support"]');
    assert.equal(await text(page, ".support-card strong"), "https://help.quenlivpn.com");
    await page.click(".support-card button");
    assert.deepEqual(await page.evaluate(() => window.__opened), [
      ["https://share.quenlivpn.com", "_blank", "noopener,noreferrer"],
      ["https://www.quenlivpn.com", "_blank", "noopener,noreferrer"],
      ["https://help.quenlivpn.com", "_blank", "noopener,noreferrer"],
    ]);
    assert.equal((await toasts(page)).length, 1, "opening copied nothing");

    // Only a throwing open falls back to copying.
    await page.evaluate(() => {
      window.__openThrows = true;
      return navigator.clipboard.writeText("");
    });
    await page.click(".support-card button");
    // The second "已复制" counts on the first, still shown.
    await waitUntil(async () => (await toasts(page))[0].repeat === "2 次", "copy notice");
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), "https://help.quenlivpn.com");
  });
});

test("a refused clipboard shows the webview's own error text", async () => {
  const before = (page) =>
    page.addInitScript(() => {
      Object.defineProperty(Navigator.prototype, "clipboard", {
        get: () => ({ writeText: () => Promise.reject(new DOMException("Write permission denied.", "NotAllowedError")) }),
      });
    });
  await withNotices({ host: signedInHost(), before }, async ({ page }) => {
    await page.click('[data-view="share-app"]');
    await page.click("text=复制下载链接");
    await waitForToast(page, "NotAllowedError");
    assert.deepEqual(await toasts(page), [{ text: "NotAllowedError: Write permission denied.", error: true }]);
  });
});

test("settings toggles are stored and survive a reload", async () => {
  await withPage({ host: signedInHost() }, async ({ page }) => {
    await page.click('[data-view="settings"]');
    const switches = () => page.$$eval(".setting-row", (rows) => rows.map((r) => [r.dataset.toggleSetting, r.querySelector(".setting-switch").classList.contains("is-active")]));
    assert.deepEqual(await switches(), [
      ["autoReconnect", true],
      ["launchAtBoot", false],
      ["desktopNotifications", true],
    ]);
    await page.click('[data-toggle-setting="launchAtBoot"]');
    await page.click('[data-toggle-setting="autoReconnect"]');
    await page.click('[data-toggle-setting="autoReconnect"]');
    await page.click('[data-toggle-setting="desktopNotifications"]');
    assert.deepEqual(JSON.parse(await page.evaluate(() => localStorage.getItem("voved-settings"))), {
      autoReconnect: true,
      launchAtBoot: true,
      desktopNotifications: false,
    });
    await page.reload();
    await page.locator('[data-view="settings"]').click();
    assert.deepEqual(await switches(), [
      ["autoReconnect", true],
      ["launchAtBoot", true],
      ["desktopNotifications", false],
    ]);
  });
});

test("stored settings are laid over the defaults; unreadable ones give the defaults", async () => {
  const cases = [
    ['{"launchAtBoot":true}', { autoReconnect: true, launchAtBoot: true, desktopNotifications: true }],
    ['{"extra":1,"autoReconnect":false}', { autoReconnect: false, launchAtBoot: false, desktopNotifications: true, extra: 1 }],
    ["not json", { autoReconnect: true, launchAtBoot: false, desktopNotifications: true }],
    ['"abc"', { autoReconnect: true, launchAtBoot: false, desktopNotifications: true }],
  ];
  for (const [stored, expected] of cases) {
    const before = (page) =>
      page.addInitScript((value) => {
        if (!sessionStorage.getItem("seeded")) {
          localStorage.setItem("voved-settings", value);
          sessionStorage.setItem("seeded", "1");
        }
      }, stored);
    await withPage({ bridge: "none", before }, async ({ page }) => {
      assert.deepEqual(await page.evaluate(() => state.settings), expected, stored);
    });
  }
});
