// Sign-in, the verification-code request, registration and sign-out.
import assert from "node:assert/strict";
import { test } from "node:test";
import {
  FakeHost,
  appError,
  fail,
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

const REFRESH = ["desktop_get_wireguard_install_status", "vpn_get_status"];

async function fillRegister(page, { email = "newuser@example.com", password = "abc12345", confirm = password, plan, invite = "" } = {}) {
  await page.fill("#registerEmailInput", email);
  await page.fill("#registerPasswordInput", password);
  await page.fill("#registerConfirmPasswordInput", confirm);
  if (plan) await page.selectOption("#registerPlanSelect", plan);
  await page.fill("#registerInviteInput", invite);
}

async function openRegister(page) {
  await page.click('[data-auth-tab="register"]');
  await page.locator("#registerEmailInput").waitFor();
}

test("sign-in checks its fields, sends trimmed e-mail and the raw password, then refreshes", async () => {
  const host = new FakeHost();
  await withPage({ host }, async ({ page }) => {
    host.clear();
    for (const [email, password] of [
      ["a@b.c", ""],
      ["   ", "secret"],
    ]) {
      await page.fill("#loginEmailInput", email);
      await page.fill("#loginPasswordInput", password);
      await page.click("#loginButton");
    }
    // The same refusal twice is one notice, counted.
    assert.deepEqual(await toasts(page), [{ text: "请输入邮箱和密码", error: true, repeat: "2 次" }]);
    assert.equal(await page.inputValue("#loginPasswordInput"), "secret", "a refused check renders nothing");
    assert.deepEqual(host.calls, []);

    const pending = host.defer("desktop_login");
    await page.fill("#loginEmailInput", "  mia@example.com ");
    await page.fill("#loginPasswordInput", " short ");
    await page.click("#loginButton");
    await waitUntil(async () => host.calls.length === 1, "desktop_login");
    assert.deepEqual(host.calls[0], { command: "desktop_login", args: { request: { email: "mia@example.com", password: " short " } } });
    assert.equal(await text(page, "#loginButton"), "登录中...");
    assert.equal(await page.isDisabled("#loginButton"), true);
    assert.equal(await page.inputValue("#loginEmailInput"), "");

    pending.resolve(signedIn());
    await waitForToast(page, "登录成功");
    assert.deepEqual(host.commands(), ["desktop_login", ...REFRESH]);
    assert.equal(await page.locator(".desktop-shell").count(), 1);
    assert.equal(await text(page, ".sidebar-user-avatar"), "M");
  });
});

test("a rejected sign-in shows the translated text and keeps the user signed out", async () => {
  const host = new FakeHost({
    desktop_login: fail(appError("api_request_failed", "Email or password is incorrect.", null, true)),
  });
  await withPage({ host }, async ({ page }) => {
    await page.fill("#loginEmailInput", "mia@example.com");
    await page.fill("#loginPasswordInput", "wrong");
    await page.click("#loginButton");
    await waitForToast(page, "邮箱或密码错误。");
    assert.equal(await page.locator(".auth-shell").count(), 1);
    assert.equal(await text(page, "#loginButton"), "登录");
    assert.equal(await page.inputValue("#loginPasswordInput"), "");
    assert.equal(await page.evaluate(() => state.auth.loggedIn), false);
  });
});

test("a tab click during a pending sign-in enables the buttons again", async () => {
  const host = new FakeHost();
  await withPage({ host }, async ({ page }) => {
    host.defer("desktop_login");
    await page.fill("#loginEmailInput", "mia@example.com");
    await page.fill("#loginPasswordInput", "pw");
    await page.click("#loginButton");
    await waitUntil(async () => host.callsOf("desktop_login").length === 1, "desktop_login");
    await page.click('[data-auth-tab="register"]');
    assert.equal(await page.isDisabled("#sendVerificationCodeButton"), false);
    assert.equal(await text(page, "#sendVerificationCodeButton"), "发送验证码");
    await page.click('[data-auth-tab="login"]');
    assert.equal(await text(page, "#loginButton"), "登录");
  });
});

test("the code request checks e-mail, password rule and confirmation in order", async () => {
  const host = new FakeHost();
  const cases = [
    [{ email: " " }, "请输入邮箱"],
    [{ email: " ", password: "short" }, "请输入邮箱"],
    [{ password: "abcdefgh" }, "密码至少 8 位，且必须包含字母和数字"],
    [{ password: "12345678" }, "密码至少 8 位，且必须包含字母和数字"],
    [{ password: "abc1234" }, "密码至少 8 位，且必须包含字母和数字"],
    [{ password: "abc12345!" }, "密码至少 8 位，且必须包含字母和数字"],
    [{ password: "abc 12345" }, "密码至少 8 位，且必须包含字母和数字"],
    [{ password: "abc12345", confirm: "abc123456" }, "两次输入的密码不一致"],
  ];
  await withPage({ host }, async ({ page }) => {
    await openRegister(page);
    host.clear();
    for (const [fields, expected] of cases) {
      await page.evaluate(() => toasts.close("error"));
      await fillRegister(page, fields);
      await page.click("#sendVerificationCodeButton");
      assert.deepEqual(await toasts(page), [{ text: expected, error: true }], JSON.stringify(fields));
    }
    assert.deepEqual(host.calls, []);
  });
});

test("a code request with a debug code, then registration with the values of that request", async () => {
  const host = new FakeHost({
    desktop_send_verification_code: ok({ ok: true, email: "newuser@example.com", maskedEmail: "ne***@example.com", expiresAt: "2026-12-16T07:00:00Z", debugCode: "424242" }),
  });
  await withPage({ host }, async ({ page }) => {
    await openRegister(page);
    host.clear();
    const pending = host.defer("desktop_send_verification_code");
    await fillRegister(page, { email: " newuser@example.com ", plan: "p-b", invite: " FRIEND1 " });
    await page.click("#sendVerificationCodeButton");
    await waitUntil(async () => host.calls.length === 1, "code request");
    assert.deepEqual(host.calls[0].args, { request: { email: "newuser@example.com", purpose: "register" } });
    assert.equal(await text(page, "#sendVerificationCodeButton"), "发送中...");
    assert.equal(await text(page, "#completeRegisterButton"), "注册中...");
    pending.resolve({ ok: true, email: "newuser@example.com", maskedEmail: "ne***@example.com", expiresAt: "2026-12-16T07:00:00Z", debugCode: "424242" });
    await waitForToast(page, "验证码已生成，如未收到邮件请联系客服。");
    assert.equal(await text(page, "#sendVerificationCodeButton"), "重新发送");
    assert.equal(await text(page, ".auth-tip"), "验证码已发送至 ne***@example.com");
    assert.equal(await text(page, ".auth-debug"), "当前验证码：424242");

    // Switching tabs keeps the stage; values typed later do not replace the request's.
    await page.click('[data-auth-tab="login"]');
    await openRegister(page);
    assert.equal(await text(page, "#sendVerificationCodeButton"), "重新发送");
    await fillRegister(page, { email: "other@example.com", password: "zzz99999", plan: "p-c", invite: "OTHER" });
    await page.fill("#registerVerificationCodeInput", " 4242 ");
    await page.click("#completeRegisterButton");
    await waitForToast(page, "注册成功");
    const register = host.callsOf("desktop_register")[0];
    assert.equal(
      JSON.stringify(register.args),
      JSON.stringify({ request: { email: "newuser@example.com", password: "abc12345", planId: "p-b", inviteCode: "FRIEND1", verificationCode: "4242" } }),
    );
    assert.deepEqual(host.commands().slice(-3), ["desktop_register", ...REFRESH]);
    assert.equal(await page.locator(".desktop-shell").count(), 1);
    assert.deepEqual(await page.evaluate(() => [state.verification.sent, state.pendingRegister.email]), [false, ""]);

    // After a desktop registration, signing out shows the registration tab.
    await page.click("#logoutButton");
    await page.locator("#registerEmailInput").waitFor();
  });
});

test("a code answer without a debug code, an empty invite code sent as null, a failed registration kept for a retry", async () => {
  const host = new FakeHost({
    desktop_send_verification_code: ok({ ok: true, email: "ab@x.io", maskedEmail: "", expiresAt: "soon", debugCode: null }),
    desktop_register: fail(appError("api_request_failed", "The desktop app could not complete the API request.", "Verification code is incorrect.", true)),
  });
  await withPage({ host }, async ({ page }) => {
    await openRegister(page);
    await fillRegister(page, { email: "ab@x.io" });
    await page.click("#sendVerificationCodeButton");
    await waitForToast(page, "验证码已发送");
    assert.equal(await page.locator(".auth-debug").count(), 0);
    // An empty masked address falls back to the address itself.
    assert.equal(await text(page, ".auth-tip"), "验证码已发送至 ab@x.io");

    for (const code of ["   ", ""]) {
      await page.fill("#registerVerificationCodeInput", code);
      await page.click("#completeRegisterButton");
    }
    assert.deepEqual((await toasts(page)).slice(-1), [{ text: "请输入验证码", error: true, repeat: "2 次" }]);

    await page.fill("#registerVerificationCodeInput", "111111");
    await page.click("#completeRegisterButton");
    await waitForToast(page, "验证码错误，请重新输入。");
    assert.equal(await page.locator(".auth-shell").count(), 1);

    host.answer("desktop_register", ok(signedIn()));
    await page.fill("#registerVerificationCodeInput", "222222");
    await page.click("#completeRegisterButton");
    await waitForToast(page, "注册成功");
    const [first, second] = host.callsOf("desktop_register").map((c) => c.args.request);
    assert.deepEqual(first, { email: "ab@x.io", password: "abc12345", planId: "p-a", inviteCode: null, verificationCode: "111111" });
    assert.deepEqual(second, { ...first, verificationCode: "222222" });
  });
});

test("a code answer with ok false is a failure and keeps the earlier stage", async () => {
  const host = new FakeHost({
    desktop_send_verification_code: ok({ ok: false, email: "ab@x.io", maskedEmail: "ab***@x.io", expiresAt: "soon", debugCode: "1" }),
  });
  await withPage({ host }, async ({ page }) => {
    await openRegister(page);
    await fillRegister(page, { email: "abc@x.io" });
    await page.click("#sendVerificationCodeButton");
    await waitForToast(page, "验证码发送失败，请稍后重试。");
    assert.deepEqual(await toasts(page), [{ text: "验证码发送失败，请稍后重试。", error: true }]);
    assert.equal(await text(page, "#sendVerificationCodeButton"), "发送验证码");
    assert.equal(await page.locator(".auth-debug").count(), 0);
    assert.deepEqual(await page.evaluate(() => [state.verification.sent, state.pendingRegister.email]), [false, ""]);
  });
});

test("a rejected code request shows its translated text", async () => {
  const host = new FakeHost({
    desktop_send_verification_code: fail(appError("api_request_failed", "The desktop app could not complete the API request.", "User mail-sender has been restricted", true)),
  });
  await withPage({ host }, async ({ page }) => {
    await openRegister(page);
    await fillRegister(page);
    await page.click("#sendVerificationCodeButton");
    await waitForToast(page, "邮箱服务当前受限，请稍后重试或联系客服。");
    assert.equal(await page.isDisabled("#sendVerificationCodeButton"), false);
  });
});

test("confirming before any code request is refused even with every field filled", async () => {
  const host = new FakeHost();
  await withPage({ host }, async ({ page }) => {
    await openRegister(page);
    host.clear();
    await fillRegister(page);
    await page.fill("#registerVerificationCodeInput", "123456");
    await page.click("#completeRegisterButton");
    assert.deepEqual(await toasts(page), [{ text: "请先填写注册信息并发送验证码", error: true }]);
    assert.deepEqual(host.calls, []);
  });
});

test("preview registration masks the address on the page and returns to the sign-in tab", async () => {
  await withPage({ bridge: "none" }, async ({ page }) => {
    await openRegister(page);
    const masks = [
      ["abc@example.com", "ab***@example.com"],
      ["ab@example.com", "ab@example.com"],
      ["a.b@c@d.io", "a.***@d.io"],
      ["no-at-sign", "no-at-sign"],
    ];
    for (const [email, masked] of masks) {
      await fillRegister(page, { email });
      await page.click("#sendVerificationCodeButton");
      assert.equal(await text(page, ".auth-tip"), `验证码已发送至 ${masked}`);
    }
    await page.fill("#registerVerificationCodeInput", "9");
    await page.click("#completeRegisterButton");
    await waitForToast(page, "预览模式下已模拟注册");
    assert.equal(await text(page, ".sidebar-user-copy strong"), "no-at-sign");
    await page.click("#logoutButton");
    await page.locator("#loginEmailInput").waitFor();
  });
});

test("sign-out reads the status afterwards, so a running tunnel stays shown", async () => {
  const connected = vpnStatus("connected", { activeTunnel: tunnel() });
  const host = new FakeHost({ desktop_get_auth: ok(signedIn()), vpn_get_status: ok(connected) });
  await withPage({ host }, async ({ page }) => {
    host.clear();
    await page.click("#logoutButton");
    await page.locator(".auth-shell").waitFor();
    assert.deepEqual(host.calls, [
      { command: "desktop_logout", args: {} },
      { command: "vpn_get_status", args: {} },
    ]);
    assert.equal(await text(page, ".window-chrome .pill"), "已连接");
    assert.equal(await page.evaluate(() => state.status.activeTunnel.tunnelName), "qn-tokyo-a");
    assert.deepEqual(await toasts(page), []);
  });
});

test("a failed sign-out keeps the user signed in", async () => {
  const host = new FakeHost({
    desktop_get_auth: ok(signedIn()),
    desktop_logout: fail(appError("io_error", "Permission denied (os error 13)")),
  });
  await withPage({ host }, async ({ page }) => {
    await page.click("#logoutButton");
    await waitForToast(page, "权限不足，请使用管理员身份运行客户端。");
    await settle(page);
    assert.equal(await page.locator(".desktop-shell").count(), 1);
    assert.equal(host.callsOf("vpn_get_status").length, 1, "only the start-up read");
    assert.deepEqual(await page.evaluate(() => state.auth.loggedIn), true);
  });
});
