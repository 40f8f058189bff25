// The ordered translation table, the choice of the failure text, and the notices.
import assert from "node:assert/strict";
import { test } from "node:test";
import { FakeHost, appError, fail, ok, signedIn, text, toasts, tunnel, vpnStatus, waitForToast, waitUntil, withPage } from "./harness.mjs";

// One native text per pattern, in table order, with the text it must give.
const TABLE = [
  ["Email or password is incorrect.", "邮箱或密码错误。"],
  ["This email has already been registered.", "该邮箱已被注册。"],
  ["Password must contain at least 8 letters or numbers.", "密码至少 8 位，且必须包含字母和数字。"],
  ["Please request a new verification code.", "验证码已失效，请重新获取。"],
  ["Verification code is incorrect.", "验证码错误，请重新输入。"],
  ["This account has been disabled by support", "当前账号已被停用，请联系客服。"],
  ["The current account does not have an active subscription.", "当前账号暂无可用套餐，请先开通。"],
  ["This device has been disabled remotely", "当前设备已被停用，请联系客服。"],
  ["Sign in before attempting a real VPN connection.", "请先登录账号后再连接。"],
  ["Sign in first.", "请先登录账号。"],
  ["WireGuard backend not ready on this machine", "WireGuard 尚未就绪，请先安装。"],
  ["The WireGuard installer has not been downloaded yet.", "尚未下载 WireGuard 安装组件。"],
  ["Failed to download the WireGuard installer from the mirror", "WireGuard 安装组件下载失败，请稍后重试。"],
  ["Failed to read the downloaded WireGuard installer.", "下载的 WireGuard 安装组件无法读取，请重新下载。"],
  ["Installer cache path is not available.", "安装组件路径暂时不可用，请稍后重试。"],
  ["WireGuard download URL is not available.", "暂时无法获取安装包地址，请稍后重试。"],
  ["Failed to apply the dedicated WireGuard profile locally.", "本机应用 WireGuard 配置失败，请以管理员身份重试。"],
  ["Failed to request elevated WireGuard command execution.", "需要管理员权限完成 WireGuard 操作，请在弹窗中允许。"],
  ["The elevated WireGuard command could not be started or was rejected.", "管理员授权已取消或未通过，WireGuard 操作未执行。"],
  [
    "The WireGuard tunnel failed to start and could not be removed; it may still be installed.",
    "WireGuard 隧道服务未能移除，可能仍在运行。请点击“连接”重试（会先移除该隧道，如弹出管理员授权请允许），或联系客服。",
  ],
  ["The WireGuard tunnel service could not be removed; it is still installed.", "WireGuard 隧道服务未能移除，可能仍在运行。请点击“连接”重试（会先移除该隧道，如弹出管理员授权请允许），或联系客服。"],
  ["The WireGuard tunnel service did not start, so the tunnel was removed again.", "WireGuard 隧道服务未能启动，本次连接已撤销，请联系客服。"],
  [
    '2026-01-01 00:00:05.000000: [TUN] Unable to load configuration from path: Key must have a value: "AllowedIPs ="',
    "WireGuard 隧道服务未能启动，本次连接已撤销，请联系客服。",
  ],
  ["HTTP status client error (404 Not Found) for url (https://api.invalid/x)", "当前服务器接口尚未同步完成，请稍后重试。"],
  ["Access is denied.", "权限不足，请使用管理员身份运行客户端。"],
  ["Permission denied (os error 13)", "权限不足，请使用管理员身份运行客户端。"],
  ["The desktop app could not complete the API request.", "网络请求失败，请检查网络或稍后重试。"],
  ["error sending request for url (https://api.invalid/x)", "无法连接到服务，请检查网络或稍后重试。"],
  ["User relay-7 has been restricted", "邮箱服务当前受限，请稍后重试或联系客服。"],
];

test("each pattern gives its text, case-insensitively, and wins over every later pattern", async () => {
  await withPage({ bridge: "none" }, async ({ page }) => {
    const results = await page.evaluate((table) => {
      const samples = table.map(([sample]) => sample);
      return table.map(([sample], index) => ({
        alone: translateMessage(sample),
        shouted: translateMessage(`  ${sample.toUpperCase()}  `),
        // The sample followed by the samples of every later pattern.
        withLater: translateMessage([sample, ...samples.slice(index + 1), "allows up to 3 active devices"].join(" ")),
      }));
    }, TABLE);
    results.forEach((result, index) => {
      const [sample, expected] = TABLE[index];
      assert.deepEqual(result, { alone: expected, shouted: expected, withLater: expected }, sample);
    });
  });
});

test("pass-through, the device-limit text, fallbacks and the choice of the failure text", async () => {
  await withPage({ bridge: "none" }, async ({ page }) => {
    const translations = await page.evaluate(() =>
      [
        "Sign in first. 请",
        "请先登录账号。",
        "Sign in first！",
        "Your plan allows up to 12 active devices.",
        "Plan allows up to 4 active device but Access is denied",
        "",
        "   ",
        null,
        undefined,
        "  Something unexpected happened.  ",
      ].map((value) => translateMessage(value)),
    );
    assert.deepEqual(translations, [
      "Sign in first. 请",
      "请先登录账号。",
      "Sign in first！",
      "当前套餐最多支持 12 台设备在线，请先停用其他设备。",
      "权限不足，请使用管理员身份运行客户端。",
      "操作失败",
      "操作失败",
      "操作失败",
      "操作失败",
      "Something unexpected happened.",
    ]);
    // "Sign in first！" has full-width punctuation only: it is matched, not passed through.
    const extracted = await page.evaluate(() =>
      [
        { code: "auth_required", message: "请先登录后再连接。", details: null, retryable: false },
        { code: "x", message: "Sign in first.", details: "", retryable: false },
        { code: "x", message: "Sign in first.", details: "Access is denied.", retryable: false },
        { code: "x", message: "", details: null, retryable: false },
        { message: null },
        new Error("Email or password is incorrect."),
        "  plain rejection  ",
        "",
        null,
        undefined,
        42,
      ].map((value) => extractErrorMessage(value)),
    );
    assert.deepEqual(extracted, [
      "请先登录后再连接。",
      "请先登录账号。",
      "权限不足，请使用管理员身份运行客户端。",
      "操作失败",
      "操作失败",
      "邮箱或密码错误。",
      "plain rejection",
      "操作失败",
      "操作失败",
      "操作失败",
      "42",
    ]);
  });
});

test("the connect flow's Chinese sign-in error is shown unchanged", async () => {
  const host = new FakeHost({
    desktop_get_auth: ok(signedIn()),
    vpn_connect: fail(appError("auth_required", "请先登录后再连接真实 VPN。", null, false)),
  });
  await withPage({ host }, async ({ page }) => {
    await page.click("#connectButton");
    await waitForToast(page, "请先登录后再连接真实 VPN。");
    assert.deepEqual(await toasts(page), [{ text: "请先登录后再连接真实 VPN。", error: true }]);
  });
});

test("notices stack newest last, show markup as text; a notice lives 2600 ms, an error notice 15 s", async () => {
  await withPage({ bridge: "none" }, async ({ page }) => {
    // The page's time stands still and moves only when the test says so.
    await page.evaluate(() => showToast("<b>first</b>"));
    await page.clock.runFor(1000);
    await page.evaluate(() => showToast("second", "error"));
    const classes = () => page.$$eval("#toastRegion > *", (nodes) => nodes.map((n) => [n.className, n.textContent]));
    assert.deepEqual(await classes(), [
      ["toast", "<b>first</b>"],
      ["toast is-error", "second"],
    ]);
    assert.equal(await page.locator("#toastRegion b").count(), 0);
    await page.clock.runFor(1599);
    assert.equal((await classes()).length, 2);
    await page.clock.runFor(1);
    assert.deepEqual(await classes(), [["toast is-error", "second"]]);
    // A render does not touch the region.
    await page.click('[data-auth-tab="register"]');
    assert.equal((await classes()).length, 1);
    await page.clock.runFor(13_399);
    assert.equal((await classes()).length, 1);
    await page.clock.runFor(1);
    assert.deepEqual(await classes(), []);
  });
});

test("the tunnel service's failure shows the page's sentence, its log lines below the status, also when they hold Chinese", async () => {
  const sentence = "WireGuard 隧道服务未能启动，本次连接已撤销，请联系客服。";
  const message = "The WireGuard tunnel service did not start, so the tunnel was removed again.";
  const log = [
    "2026-01-01 09:00:05.123: [TUN] [qn-tokyo-a] Unable to load configuration from path: C:\\Users\\张伟\\AppData\\Local\\VOVED\\qn-tokyo-a.conf: 系统找不到指定的文件。",
    "2026-01-01 09:00:05.124: [MGR] [qn-tokyo-a] Tunnel service tracker finished",
  ].join("\n");
  const notRemoved = "Uninstalling WireGuardTunnel$qn-tokyo-a failed: The elevated WireGuard command could not be started or was rejected.\n[TUN] [qn-tokyo-a] 拒绝访问。";
  await withPage({ bridge: "none" }, async ({ page }) => {
    const shown = await page.evaluate(
      (cases) => cases.map((error) => [extractErrorMessage(error), errorLogLines(error)]),
      [
        appError("tunnel_service_start_failed", message, log),
        appError("tunnel_service_start_failed", "服务未启动", "Service stopped"),
        appError("tunnel_service_start_failed", message, null),
        // Left installed: its own sentence, never the one that says the connection was undone.
        appError("tunnel_service_not_removed", "The WireGuard tunnel failed to start and could not be removed; it may still be installed.", notRemoved),
        // Other codes keep their details as the text, and no log lines.
        appError("io_error", "Failed", "C:\\Users\\张伟 拒绝访问。"),
      ],
    );
    assert.deepEqual(shown, [
      [sentence, log],
      [sentence, "Service stopped"],
      [sentence, ""],
      ["WireGuard 隧道服务未能移除，可能仍在运行。请点击“连接”重试（会先移除该隧道，如弹出管理员授权请允许），或联系客服。", notRemoved],
      ["C:\\Users\\张伟 拒绝访问。", ""],
    ]);
  });

  const host = new FakeHost({
    desktop_get_auth: ok(signedIn()),
    vpn_connect: fail(appError("tunnel_service_start_failed", message, log)),
  });
  await withPage({ host }, async ({ page }) => {
    await page.click("#connectButton");
    await waitForToast(page, sentence);
    assert.deepEqual(await toasts(page), [{ text: sentence, error: true }]);
    const card = await page.$eval(".connect-status-card", (el) => [el.querySelector("p").textContent, el.querySelector("pre").textContent]);
    assert.deepEqual(card, [sentence, log]);
  });
});

test("a tunnel service left installed: the advice is to repeat what failed, the connect or the disconnect, which the button then offers", async () => {
  const notRemoved = appError(
    "tunnel_service_not_removed",
    "The WireGuard tunnel service could not be removed; it is still installed.",
    "Uninstalling WireGuardTunnel$qn-tokyo-a failed: The elevated WireGuard command could not be started or was rejected.",
  );
  const cases = [
    ["vpn_connect", vpnStatus("idle"), "WireGuard 隧道服务未能移除，可能仍在运行。请点击“连接”重试（会先移除该隧道，如弹出管理员授权请允许），或联系客服。", "连接"],
    ["vpn_disconnect", vpnStatus("connected", { activeTunnel: tunnel() }), "WireGuard 隧道服务未能移除，可能仍在运行。请点击“断开”重试（如弹出管理员授权请允许），或联系客服。", "断开"],
  ];
  for (const [command, status, advice, button] of cases) {
    const host = new FakeHost({ desktop_get_auth: ok(signedIn()), vpn_get_status: ok(status), [command]: fail(notRemoved) });
    await withPage({ host }, async ({ page }) => {
      await page.click("#connectButton");
      await waitForToast(page, advice);
      assert.deepEqual(await toasts(page), [{ text: advice, error: true }], command);
      assert.equal(await text(page, ".connect-status-card p"), advice, command);
      assert.equal(await text(page, "#connectButton"), button, command);
      host.clear();
      await page.click("#connectButton");
      await waitUntil(async () => host.calls.length > 0, `${command} again`);
      assert.deepEqual(host.commands(), [command], command);
    });
  }
});
