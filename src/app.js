// QuenliVPN desktop page: the whole user interface, rendered from one state object.
// Plain script with no build step: the shell embeds this file as it is.
"use strict";

/* ==========================================================================
   Constants
   ========================================================================== */

const PRODUCT = {
  name: "QuenliVPN",
  shortName: "QN",
  tagLine: "安全连接，一键Quenli",
  inviteCode: "RA8888",
  // The page always links to its own sites; the catalogue's domains are not read.
  domains: {
    main: "https://quenlivpn.com",
    www: "https://www.quenlivpn.com",
    support: "https://help.quenlivpn.com",
    share: "https://share.quenlivpn.com",
  },
};

const DEFAULT_PLANS = [
  { id: "plan-monthly", title: "月付套餐", price: 29, period: "30天", deviceLimit: 1, description: "适合轻量日常使用" },
  { id: "plan-quarterly", title: "季付套餐", price: 79, period: "90天", deviceLimit: 3, description: "性价比更高，推荐选择" },
  { id: "plan-yearly", title: "年付套餐", price: 268, period: "365天", deviceLimit: 5, description: "长期稳定使用更合适" },
];

const DEFAULT_SERVERS = [
  {
    id: "jp-1",
    name: "日本 Tokyo 1",
    region: "JP",
    latency: 42,
    available: true,
    note: "你的日本专线节点，登录后可直接分配独立 WireGuard 配置。",
  },
];

const DEFAULT_SETTINGS = { autoReconnect: true, launchAtBoot: false, desktopNotifications: true };

const SETTINGS_KEY = "voved-settings";
const TOAST_LIFETIME_MS = 2600;
// An error stays long enough to be read, longer while the pointer or the focus is on it,
// and until its close button or Escape takes it away sooner.
const ERROR_TOAST_LIFETIME_MS = 15000;
const TOAST_CLOSE_LABEL = "关闭提示";
// Where the browser does not say when a scroll has ended: this long without a scroll event.
const SCROLL_END_PAUSE_MS = 150;
const SIGNED_OUT_ANNOUNCEMENT = "已退出账号";
// What the last render showed when it showed the sign-in shell: no view id.
const SIGNED_OUT_SHELL = "";

const WINDOW_COMMANDS = new Map([
  ["minimize", "desktop_minimize_window"],
  ["hide", "desktop_hide_window"],
  ["quit", "desktop_quit_app"],
]);

/* ==========================================================================
   State
   ========================================================================== */

const dom = {
  root: document.getElementById("app"),
  toastRegion: document.getElementById("toastRegion"),
  toastLog: document.getElementById("toastLog"),
  statusRegion: document.getElementById("statusRegion"),
};

function initialAuth() {
  return { loggedIn: false, token: null, user: null, subscription: null, deviceFingerprint: null };
}

function initialStatus() {
  return { phase: "idle", bridgeMessage: "尚未连接", activeTunnel: null, lastError: null };
}

function initialVerification() {
  return { email: "", maskedEmail: "", expiresAt: null, sent: false, debugCode: null };
}

function initialPendingRegister() {
  return { email: "", password: "", planId: null, inviteCode: "" };
}

function initialWireGuardInstall() {
  return {
    installed: false,
    wireguardExe: null,
    wgExe: null,
    installerCached: false,
    installerPath: null,
    downloadUrl: null,
  };
}

function loadSettings() {
  try {
    const stored = window.localStorage.getItem(SETTINGS_KEY);
    if (typeof stored !== "string") return { ...DEFAULT_SETTINGS };
    const parsed = JSON.parse(stored);
    // Only an object has members to lay over the defaults.
    if (!parsed || typeof parsed !== "object" || Array.isArray(parsed)) return { ...DEFAULT_SETTINGS };
    return { ...DEFAULT_SETTINGS, ...parsed };
  } catch (error) {
    return { ...DEFAULT_SETTINGS };
  }
}

function saveSettings() {
  window.localStorage.setItem(SETTINGS_KEY, JSON.stringify(state.settings));
}

const hostBridge = window.__HOST__;
const isDesktop = Boolean(hostBridge && hostBridge.core && hostBridge.window);

const state = {
  isDesktop,
  // What answers invoke: the shell's bridge, or in a plain browser the preview.
  host: isDesktop ? hostBridge.core : createPreviewHost(),
  auth: initialAuth(),
  bootstrap: null,
  publicBootstrap: null,
  status: initialStatus(),
  settings: loadSettings(),
  plans: DEFAULT_PLANS.map((plan) => ({ ...plan })),
  servers: DEFAULT_SERVERS.map((server) => ({ ...server })),
  selectedServerId: "jp-1",
  currentView: "connect",
  authScreen: "login",
  authBusy: false,
  verification: initialVerification(),
  pendingRegister: initialPendingRegister(),
  // focus: the hook of the control the user last focused, so that a render can give it back;
  // announcedPhase and renderedView: the phase and view (or the signed-out shell) of the last
  // render, to tell a change; tunnelBusy: "connect" or "disconnect" while that command is
  // unanswered, else null; failedTunnelCommand: the tunnel command that failed last, null after one
  // that succeeded.
  ui: { wireguardBusy: false, tunnelBusy: null, failedTunnelCommand: null, focus: null, announcedPhase: null, renderedView: null },
  wireguardInstall: initialWireGuardInstall(),
};

function isLoggedIn() {
  return Boolean(state.auth && state.auth.loggedIn && state.auth.user);
}

function currentPhase() {
  return state.status ? state.status.phase : undefined;
}

function isConnected() {
  return currentPhase() === "connected";
}

function isBusy() {
  const phase = currentPhase();
  return phase === "connecting" || phase === "disconnecting";
}

function isWireGuardInstalled() {
  return Boolean(state.wireguardInstall && state.wireguardInstall.installed);
}

function isWireGuardBusy() {
  return Boolean(state.ui.wireguardBusy);
}

function isTunnelBusy() {
  return state.ui.tunnelBusy !== null;
}

// Whether the page may now send a command that waits for the controller. A sign-in, code or
// registration request, WireGuard's download or installation and a connect or disconnect hold it
// until they answer, so another command would wait for them, and one answered on the event loop
// would freeze the window meanwhile: the page sends none until then.
function mayCallController() {
  return !state.authBusy && !isWireGuardBusy() && !isTunnelBusy();
}

// Whether the connect button takes the tunnel down: while connected, and after a disconnect that
// failed with the tunnel still recorded, so that the user can repeat it.
function offersDisconnect() {
  if (isConnected()) return true;
  return currentPhase() === "error" && state.ui.failedTunnelCommand === "vpn_disconnect" && Boolean(state.status.activeTunnel);
}

function getSelectedServer() {
  return state.servers.find((server) => server.id === state.selectedServerId) || state.servers[0] || null;
}

function getStatusText() {
  switch (currentPhase()) {
    case "connecting":
      return "连接中";
    case "connected":
      return "已连接";
    case "disconnecting":
      return "断开中";
    case "error":
      return "连接异常";
    default:
      return "未连接";
  }
}

function firstPlanId() {
  return state.plans.length > 0 ? state.plans[0].id : null;
}

/* ==========================================================================
   Bridge
   ========================================================================== */

// The one way to the native side. Rejects with the AppError object or, when the
// call itself cannot be made, with a plain text.
async function invoke(command, payload = {}) {
  return state.host.invoke(command, payload);
}

/* ==========================================================================
   Browser preview
   ========================================================================== */

function buildPreviewAuth(email) {
  return {
    loggedIn: true,
    token: "sample-ticket",
    user: {
      email,
      inviteCode: PRODUCT.inviteCode,
      memberId: "QN-000001",
      planName: "季付套餐",
      deviceLimit: 3,
    },
    subscription: { expiresAt: "2026-12-31T23:59:59.000Z" },
    deviceFingerprint: "preview-device",
  };
}

function maskEmail(email) {
  return email.replace(/^(.{2}).+(@.*)$/, "$1***$2");
}

// Stands in for the shell when the page runs without one: answers the commands the
// preview can act out, with a session and a tunnel of its own, and sends nothing
// anywhere. Every other command fails as outside the desktop app.
function createPreviewHost() {
  let status = initialStatus();
  const answers = {
    bootstrap_state: () => null,
    desktop_get_auth: () => initialAuth(),
    desktop_get_public_bootstrap: () => null,
    desktop_get_wireguard_install_status: () => initialWireGuardInstall(),
    vpn_get_status: () => ({ ...status }),
    desktop_login: ({ request }) => buildPreviewAuth(request.email),
    desktop_send_verification_code: ({ request }) => ({ ok: true, email: request.email, maskedEmail: maskEmail(request.email) }),
    desktop_register: ({ request }) => buildPreviewAuth(request.email),
    // Signing out of the preview also drops its tunnel.
    desktop_logout: () => {
      status = initialStatus();
      return initialAuth();
    },
    vpn_connect: ({ request }) => {
      status = {
        phase: "connected",
        bridgeMessage: "预览模式已模拟连接成功",
        activeTunnel: { displayName: request.displayName, tunnelName: request.nodeId },
        lastError: null,
      };
      return { ...status };
    },
    vpn_disconnect: () => {
      status = { phase: "idle", bridgeMessage: "预览模式已断开", activeTunnel: null, lastError: null };
      return { ...status };
    },
    desktop_minimize_window: () => null,
    desktop_hide_window: () => null,
    desktop_quit_app: () => null,
  };
  return {
    async invoke(command, payload) {
      const answer = Object.prototype.hasOwnProperty.call(answers, command) ? answers[command] : null;
      if (!answer) throw new Error("需要在桌面版中运行");
      return answer(payload);
    },
  };
}

/* ==========================================================================
   Catalogue mapping
   ========================================================================== */

function mapPlan(plan) {
  const cents = plan.priceCents === undefined || plan.priceCents === null ? 0 : Number(plan.priceCents);
  return {
    id: plan.id,
    title: plan.name,
    // Math.round rounds halves up, which is what the price display wants.
    price: Math.round(cents / 100),
    period: `${plan.durationDays}天`,
    deviceLimit: plan.deviceLimit,
    description: plan.description,
  };
}

function mapNode(node, index) {
  return {
    id: node.id,
    name: node.displayName,
    region: node.region,
    latency: 40 + 8 * index,
    available: node.status === "active",
    note: `节点出口 ${node.endpoint}`,
  };
}

function applyCatalogue(catalogue) {
  if (!catalogue) return;
  if (Array.isArray(catalogue.plans) && catalogue.plans.length > 0) {
    state.plans = catalogue.plans.map(mapPlan);
  }
  if (Array.isArray(catalogue.nodes) && catalogue.nodes.length > 0) {
    state.servers = catalogue.nodes.map(mapNode);
    if (state.servers[0].id) state.selectedServerId = state.servers[0].id;
  }
}

/* ==========================================================================
   Translations and toasts
   ========================================================================== */

const FALLBACK_MESSAGE = "操作失败";
const TUNNEL_SERVICE_FAILED_TEXT = "WireGuard 隧道服务未能启动，本次连接已撤销，请联系客服。";
// A tunnel service left installed may still run: a connect removes it first, and after a failed
// disconnect the tunnel is still recorded, so the disconnect is what to repeat.
const TUNNEL_NOT_REMOVED_TEXT = "WireGuard 隧道服务未能移除，可能仍在运行。请点击“连接”重试（会先移除该隧道，如弹出管理员授权请允许），或联系客服。";
const TUNNEL_NOT_REMOVED_AFTER_DISCONNECT_TEXT = "WireGuard 隧道服务未能移除，可能仍在运行。请点击“断开”重试（如弹出管理员授权请允许），或联系客服。";

// Tried in order; the first match replaces the whole message.
const TRANSLATIONS = [
  [/Email or password is incorrect\./i, "邮箱或密码错误。"],
  [/This email has already been registered\./i, "该邮箱已被注册。"],
  [/Password must contain at least 8 letters or numbers\./i, "密码至少 8 位，且必须包含字母和数字。"],
  [/Please request a new verification code\./i, "验证码已失效，请重新获取。"],
  [/Verification code is incorrect\./i, "验证码错误，请重新输入。"],
  [/This account has been disabled/i, "当前账号已被停用，请联系客服。"],
  [/The current account does not have an active subscription\./i, "当前账号暂无可用套餐，请先开通。"],
  [/This device has been disabled/i, "当前设备已被停用，请联系客服。"],
  [/Sign in before attempting a real VPN connection\./i, "请先登录账号后再连接。"],
  [/Sign in first\./i, "请先登录账号。"],
  [/WireGuard backend not ready/i, "WireGuard 尚未就绪，请先安装。"],
  [/The WireGuard installer has not been downloaded yet\./i, "尚未下载 WireGuard 安装组件。"],
  [/Failed to download the WireGuard installer/i, "WireGuard 安装组件下载失败，请稍后重试。"],
  [/Failed to read the downloaded WireGuard installer\./i, "下载的 WireGuard 安装组件无法读取，请重新下载。"],
  [/installer cache path is not available/i, "安装组件路径暂时不可用，请稍后重试。"],
  [/download URL is not available/i, "暂时无法获取安装包地址，请稍后重试。"],
  [/Failed to apply the dedicated WireGuard profile locally\./i, "本机应用 WireGuard 配置失败，请以管理员身份重试。"],
  [/Failed to request elevated WireGuard command execution\./i, "需要管理员权限完成 WireGuard 操作，请在弹窗中允许。"],
  [
    /The elevated WireGuard command could not be started or was rejected\./i,
    "管理员授权已取消或未通过，WireGuard 操作未执行。",
  ],
  // A tunnel service that never ran: its message, or its log lines as details.
  // Before the next row: its own log lines must not make it read as undone.
  [/The WireGuard tunnel (failed to start and|service) could not be removed/i, TUNNEL_NOT_REMOVED_TEXT],
  [/The WireGuard tunnel service did not start|\[(TUN|MGR)\] /i, TUNNEL_SERVICE_FAILED_TEXT],
  [/Not found/i, "当前服务器接口尚未同步完成，请稍后重试。"],
  [/Access is denied/i, "权限不足，请使用管理员身份运行客户端。"],
  [/Permission denied/i, "权限不足，请使用管理员身份运行客户端。"],
  [/The desktop app could not complete the API request\./i, "网络请求失败，请检查网络或稍后重试。"],
  [/error sending request|dns error|connection/i, "无法连接到服务，请检查网络或稍后重试。"],
  [/User .* has been restricted/i, "邮箱服务当前受限，请稍后重试或联系客服。"],
];

// Errors that the page words itself, by code, whatever their message and details say: their
// details are log lines (which on a Chinese system hold Chinese paths and texts, so they would
// pass for a user text), kept below the status instead. Each gives its sentence for the command
// that failed.
const ERROR_TEXTS = new Map([
  ["tunnel_service_start_failed", () => TUNNEL_SERVICE_FAILED_TEXT],
  ["tunnel_service_not_removed", (command) => (command === "vpn_disconnect" ? TUNNEL_NOT_REMOVED_AFTER_DISCONNECT_TEXT : TUNNEL_NOT_REMOVED_TEXT)],
]);

const DEVICE_LIMIT_PATTERN = /allows up to (\d+) active device/i;
const CHINESE_PATTERN = /[\u3400-\u9fff]/;

function isBlank(value) {
  return value === undefined || value === null || value === "";
}

function translateMessage(message) {
  const text = (isBlank(message) ? FALLBACK_MESSAGE : String(message)).trim();
  if (!text) return FALLBACK_MESSAGE;
  // Texts that already carry Chinese come from the native side's own user texts.
  if (CHINESE_PATTERN.test(text)) return text;
  for (const [pattern, translated] of TRANSLATIONS) {
    if (pattern.test(text)) return translated;
  }
  const limit = text.match(DEVICE_LIMIT_PATTERN);
  if (limit) return `当前套餐最多支持 ${limit[1]} 台设备在线，请先停用其他设备。`;
  return text;
}

// An AppError with a sentence of the page's own is shown by that, for the command that failed;
// else one with details by its details alone.
function extractErrorMessage(error, command = null) {
  const isRecord = error !== null && typeof error === "object";
  if (isRecord && ERROR_TEXTS.has(error.code)) return ERROR_TEXTS.get(error.code)(command);
  let main;
  if (isRecord && "message" in error) {
    main = isBlank(error.message) ? FALLBACK_MESSAGE : String(error.message);
  } else {
    main = isBlank(error) ? FALLBACK_MESSAGE : String(error);
  }
  const details = isRecord && !isBlank(error.details) ? String(error.details) : "";
  return translateMessage(details || main);
}

// The details of an error that the page words itself, for whoever helps the user; else empty.
function errorLogLines(error) {
  if (error === null || typeof error !== "object" || !ERROR_TEXTS.has(error.code)) return "";
  return isBlank(error.details) ? "" : String(error.details);
}

/* ---- Toasts -------------------------------------------------------------- */

// What toasts keep clear of: every field, button and link of the page.
const TOAST_AVOIDS = ":is(button, input, select, textarea, a[href])";
// What a room never goes inside: a control or a label, whose click a click on the room would be,
// and the title bar.
const TOAST_ROOM_BARS = ":is(button, a[href], label, .window-chrome)";
// Room kept around a control, and from the window's lower and right edges.
const TOAST_GAP = 12;
const TOAST_EDGE = 24;

function showToast(message, kind = "default") {
  toasts.show(message, kind);
}

// The height of the newest `count` toasts stacked `spacing` apart.
function stackHeight(heights, count, spacing) {
  const newest = heights.slice(heights.length - count);
  return newest.reduce((sum, height) => sum + height, 0) + spacing * Math.max(0, newest.length - 1);
}

// How many of the newest toasts fit the height given (the newest always).
function toastsThatFit(heights, room, spacing) {
  let shown = 1;
  while (shown < heights.length && stackHeight(heights, shown + 1, spacing) <= room) shown += 1;
  return shown;
}

// Where the toasts float in a gap on screen; window coordinates in CSS pixels.
//   heights(width): the toasts' heights, oldest first, in a stack that wide; spacing: between them
//   width: the stack's own width; minWidth: the narrowest it may get
//   screen: the window's inner size; ceiling: the title bar's lower edge
//   avoid: the boxes to keep clear of: the fields, buttons and links, and the resting pointer
// In the lower right corner, or as low as a gap beside those boxes holds them, or narrowed to the
// room right of them: { shown, float: { left, top, width } }, with as many of the newest as that
// gap holds; null where no gap on screen holds even the newest. Never more than fit between the
// title bar and the window's lower edge.
function toastGap({ heights, spacing, width, minWidth, screen, ceiling, avoid }) {
  const top = ceiling + TOAST_GAP;
  const bottom = screen.height - TOAST_EDGE;
  const right = screen.width - TOAST_EDGE;
  const gapFor = (stackWidth, height) => {
    const left = right - stackWidth;
    const beside = avoid.filter((box) => box.right + TOAST_GAP > left && box.left - TOAST_GAP < right);
    let end = bottom;
    while (end - height >= top) {
      const hit = beside.filter((box) => box.top - TOAST_GAP < end && box.bottom + TOAST_GAP > end - height);
      if (hit.length === 0) return { left, top: end - height, width: stackWidth };
      end = Math.min(...hit.map((box) => box.top - TOAST_GAP));
    }
    return null;
  };
  // The most of the newest that a gap holds at this width.
  const floatAt = (stackWidth) => {
    const sizes = heights(stackWidth);
    for (let shown = toastsThatFit(sizes, bottom - top, spacing); shown >= 1; shown -= 1) {
      const spot = gapFor(stackWidth, stackHeight(sizes, shown, spacing));
      if (spot) return { shown, float: spot };
    }
    return null;
  };
  const natural = floatAt(width);
  if (natural) return natural;
  const left = right - width;
  const overlapping = avoid.filter((box) => box.right + TOAST_GAP > left && box.bottom > top && box.top < bottom);
  const narrow = Math.floor(right - Math.max(...overlapping.map((box) => box.right)) - TOAST_GAP);
  return narrow >= minWidth && narrow < width ? floatAt(narrow) : null;
}

// A box as laid out, in window coordinates: without the transforms of an entry animation, which
// move controls only for a moment.
function laidOutBox(element) {
  let left = -window.scrollX;
  let top = -window.scrollY;
  for (let node = element; node; node = node.offsetParent) {
    left += node.offsetLeft;
    top += node.offsetTop;
  }
  return { left, top, right: left + element.offsetWidth, bottom: top + element.offsetHeight };
}

function contentWidth(element) {
  const style = getComputedStyle(element);
  return element.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight);
}

// Whether an element lays its children out one below the other, so that a room put between two
// of them pushes the later ones down.
function stacksChildren(element) {
  const style = getComputedStyle(element);
  if (style.display === "block" || style.display === "flow-root") return true;
  if (style.display.endsWith("flex")) return style.flexDirection.startsWith("column");
  if (style.display.endsWith("grid")) return style.gridTemplateColumns.split(" ").length === 1;
  return false;
}

// Whether a room may go between an element's children: they stand one below the other, and a
// click on the room would be no control's.
function takesRoom(element) {
  return stacksChildren(element) && !element.closest(TOAST_ROOM_BARS);
}

// The toasts: failures and confirmations, each for a while, newest last, in the region they own;
// each told once as a new line of the log. They float in a gap on screen, else take a room of their
// own in the page's flow, and whatever they do leaves in its place what the pointer rests on (else
// the control last used, `anchor()`): a room goes below it, or above it with the page scrolled by
// the room's height, and one that cannot go without moving it stays, empty, until it can.
// `identify(element)` and `locate(hook)` name a control across renders; `onFocusLost` puts the
// focus back in the page when a toast that had it goes. The same toast again counts on the one
// shown and becomes the newest, instead of stacking a copy over the page.
function createToasts({ region, log, page, anchor, identify, locate, onFocusLost }) {
  const open = new Map();
  // The room that holds the region, with the control it follows: { element, hook }; and rooms left
  // empty because taking them away would have moved what the pointer rests on.
  let room = null;
  let spacers = [];
  // Where the pointer rests in the window (null: off the page, or a touch that ended); and where it
  // was on the screen, so that only a pointer that really moves onto an error toast holds it (when
  // a toast comes under a pointer that rests, the browser reports a move without a change of place).
  let pointer = null;
  let pointerPlace = null;

  function keyOf(text, isError) {
    return `${isError ? "error" : "default"}\n${text}`;
  }

  // An error toast gets a close button (its glyph is drawn by the style sheet, so the toast's
  // text stays the message) and a lifetime that stands still while the pointer or the focus is
  // on it.
  function create(text, isError) {
    const element = document.createElement("div");
    element.className = isError ? "toast is-error" : "toast";
    const body = document.createElement("span");
    body.className = "toast-text";
    body.textContent = text;
    element.appendChild(body);
    const lifetime = isError ? ERROR_TOAST_LIFETIME_MS : TOAST_LIFETIME_MS;
    let remaining = lifetime;
    let startedAt = 0;
    let timer = null;
    let count = 1;
    let line = null;
    let ended = false;
    const held = { pointer: false, focus: false };
    const run = () => {
      if (ended || timer !== null || held.pointer || held.focus) return;
      startedAt = Date.now();
      timer = window.setTimeout(toast.end, remaining);
    };
    const pause = () => {
      if (timer === null) return;
      window.clearTimeout(timer);
      timer = null;
      remaining -= Date.now() - startedAt;
    };
    const tell = () => {
      if (line) line.remove();
      line = document.createElement("p");
      line.textContent = text;
      log.appendChild(line);
    };
    const toast = {
      element,
      isError,
      // Shown again: told again, counted, the newest, and its lifetime starts afresh. One still
      // shown stays in the region while the later ones move before it, so that a focus on its close
      // button stays.
      repeat() {
        count += 1;
        body.dataset.repeat = `${count} 次`;
        if (element.parentNode !== region) region.appendChild(element);
        while (element.nextSibling) region.insertBefore(element.nextSibling, element);
        pause();
        remaining = lifetime;
        tell();
        run();
      },
      hold(by, on) {
        if (!isError || held[by] === on) return;
        held[by] = on;
        if (on) pause();
        else run();
      },
      // Out of sight for want of room; the log keeps its line until its time is up.
      drop() {
        const hadFocus = element.contains(document.activeElement);
        held.pointer = false;
        held.focus = false;
        element.remove();
        run();
        if (hadFocus) onFocusLost();
      },
      end() {
        if (ended) return;
        ended = true;
        const hadFocus = element.contains(document.activeElement);
        pause();
        element.remove();
        line.remove();
        open.delete(keyOf(text, isError));
        place();
        // The focus goes back to where it was in the page, not to the document's start.
        if (hadFocus) onFocusLost();
      },
    };
    if (isError) {
      const close = document.createElement("button");
      close.type = "button";
      close.className = "toast-close";
      close.setAttribute("aria-label", TOAST_CLOSE_LABEL);
      // A click closes without taking the focus, so nothing moves; the keyboard reaches it by Tab.
      close.addEventListener("mousedown", (event) => event.preventDefault());
      close.addEventListener("click", () => toast.end());
      element.appendChild(close);
      element.addEventListener("pointerleave", () => toast.hold("pointer", false));
      element.addEventListener("focusin", () => toast.hold("focus", true));
      element.addEventListener("focusout", (event) => {
        if (!element.contains(event.relatedTarget)) toast.hold("focus", false);
      });
    }
    region.appendChild(element);
    tell();
    run();
    return toast;
  }

  function show(message, kind = "default") {
    const text = String(message);
    const isError = kind === "error";
    const key = keyOf(text, isError);
    const shown = open.get(key);
    open.delete(key);
    if (shown) shown.repeat();
    open.set(key, shown || create(text, isError));
    place();
  }

  // Closes every toast of the kind ("error" or "default"); says whether there was one.
  function close(kind) {
    const closing = Array.from(open.values()).filter((toast) => toast.isError === (kind === "error"));
    closing.forEach((toast) => toast.end());
    return closing.length > 0;
  }

  function ceiling() {
    const bar = page.querySelector(".window-chrome");
    return bar ? bar.getBoundingClientRect().bottom : 0;
  }

  function onScreen(box) {
    return box.top >= ceiling() && box.bottom <= window.innerHeight;
  }

  function isToasts(element) {
    return region.contains(element) || Boolean(element.closest(".toast-room"));
  }

  // A control's row: the box around it that lies in the first box a room may go into.
  function rowOf(control) {
    let row = control;
    while (row.parentElement && row.parentElement !== page && !takesRoom(row.parentElement)) row = row.parentElement;
    return row;
  }

  // Every place a room may go: after a row of a box that takes one, in the page's flow.
  function rows() {
    return Array.from(page.querySelectorAll("*")).filter((element) => {
      if (!element.parentElement || isToasts(element) || element.offsetHeight === 0 || !takesRoom(element.parentElement)) return false;
      return !["absolute", "fixed", "sticky"].includes(getComputedStyle(element).position);
    });
  }

  // The control a room after this row follows, by what it is.
  function hookOf(row) {
    const controls = row.matches(TOAST_AVOIDS) ? [row] : Array.from(row.querySelectorAll(TOAST_AVOIDS));
    return controls.length > 0 ? identify(controls[controls.length - 1]) : null;
  }

  // What must stay where it is while the toasts change, with its box in the window: the control the
  // resting pointer is on, kept in its place, or the empty part of the page there, kept the element
  // the pointer reaches (`exact`); else the control last used while it is on screen.
  function heldNow() {
    if (pointer) {
      const hit = document.elementFromPoint(pointer.x, pointer.y);
      const control = hit && hit.closest(TOAST_AVOIDS);
      if (control && !isToasts(control)) return { element: control, byBox: true, box: laidOutBox(control), point: pointer };
      if (hit && !isToasts(hit)) return { element: hit, exact: true, box: laidOutBox(hit), point: pointer };
    }
    const used = anchor();
    if (used && page.contains(used) && onScreen(laidOutBox(used))) return { element: used, byBox: true, box: laidOutBox(used), point: null };
    return null;
  }

  // The first element laid out after this one in the page's flow, which a change there moves.
  function following(element) {
    for (let node = element; node && node !== page; node = node.parentElement) {
      let next = node.nextElementSibling;
      while (next && (next.offsetHeight === 0 || isToasts(next))) next = next.nextElementSibling;
      if (next) return next;
    }
    return null;
  }

  // Makes a change in the flow at `element`, whose edge there is at `edge`, and gives how far it
  // moved what the pointer rests on: as far as the content after it moved, where it lies above the
  // pointer.
  function shiftOf(element, edge, change) {
    const next = following(element);
    const before = next ? laidOutBox(next).top : 0;
    change();
    return next && pointer && edge < pointer.y ? laidOutBox(next).top - before : 0;
  }

  // Scrolls so that what is held stands where it stood (a control by its box, the rest by the
  // `shift` of the changes above the pointer); says whether it does, and whether the pointer still
  // reaches it, and no toast or room.
  function keepStill(held, shift = 0) {
    if (!held) return true;
    if (held.byBox) {
      window.scrollBy(0, laidOutBox(held.element).top - held.box.top);
      const now = laidOutBox(held.element);
      if (Math.abs(now.top - held.box.top) > 0.5 || Math.abs(now.left - held.box.left) > 0.5) return false;
    } else {
      window.scrollBy(0, shift);
    }
    if (!held.point) return true;
    const hit = document.elementFromPoint(held.point.x, held.point.y);
    if (!hit || isToasts(hit)) return false;
    return held.exact ? hit === held.element : held.element.contains(hit);
  }

  // Before the page is drawn anew, which replaces the room with the rest: what is held, by what it
  // is, and how far the rooms moved it; the region taken out of the page.
  function beforeRender() {
    if (region.children.length === 0 && !room && spacers.length === 0) return null;
    const held = heldNow();
    const hook = held ? identify(held.element) || identify(anchor()) : null;
    const element = hook ? locate(hook) : null;
    const withRooms = element ? laidOutBox(element) : null;
    const focused = region.contains(document.activeElement) ? document.activeElement : null;
    log.before(region);
    region.classList.remove("is-roomed");
    [...spacers, ...(room ? [room.element] : [])].forEach((spare) => spare.remove());
    room = null;
    spacers = [];
    if (focused) focused.focus({ preventScroll: true });
    if (!element) return null;
    const without = laidOutBox(element);
    return { hook, shift: withRooms.top - without.top, point: held.point && element.contains(held.element) ? held.point : null };
  }

  // Places the toasts, so that they cover no field, button or link, lie wholly on screen below the
  // title bar and leave what is held where it is (`held`: what `beforeRender` gave, else what is
  // held now): floating in a gap beside the controls, in the page's own coordinates so that they
  // move with it in the same frame; else in a room of their own in the page's flow, after the row
  // of the control it followed, of the control last used, or of the one nearest the pointer. They
  // are placed again when they change, the page renders or the window's size changes.
  function place({ held = null } = {}) {
    const shownToasts = Array.from(region.children);
    if (shownToasts.length === 0 && !room && spacers.length === 0) return;
    const focused = region.contains(document.activeElement) ? document.activeElement : null;
    const located = held && locate(held.hook);
    const kept = located
      ? { element: located, byBox: true, point: held.point, box: { ...laidOutBox(located), top: laidOutBox(located).top + held.shift } }
      : heldNow();
    const start = { x: window.scrollX, y: window.scrollY };
    const old = [...spacers, ...(room ? [room.element] : [])];
    const oldHook = room ? room.hook : null;
    room = null;
    spacers = [];
    // Out of the way first, so that the page's length is its content's alone.
    log.before(region);
    region.classList.remove("is-roomed", "is-wide");
    Object.assign(region.style, { width: "", left: "0px", top: "0px" });
    let shift = 0;
    for (const spare of old) shift += shiftOf(spare, laidOutBox(spare).top, () => (spare.style.display = "none"));
    const steady = keepStill(kept, shift);
    const base = { x: window.scrollX, y: window.scrollY };
    const placed = shownToasts.length === 0 ? steady : (steady && floatIn(shownToasts)) || roomFor(shownToasts, kept, oldHook, base);
    if (placed) {
      old.forEach((spare) => spare.remove());
    } else {
      old.forEach((spare) => (spare.style.display = ""));
      spacers = old.filter((spare) => spare.isConnected);
      window.scrollTo(start.x, start.y);
      if (shownToasts.length > 0) corner(shownToasts);
    }
    if (focused && focused.isConnected && document.activeElement !== focused) focused.focus({ preventScroll: true });
  }

  function stackSizes(shownToasts) {
    region.style.width = "";
    return {
      spacing: parseFloat(getComputedStyle(region).rowGap) || 0,
      width: Math.ceil(region.getBoundingClientRect().width),
      minWidth: parseFloat(getComputedStyle(shownToasts[0]).minWidth) || 0,
      heights: (width) => {
        region.style.width = `${width}px`;
        return shownToasts.map((element) => element.offsetHeight);
      },
    };
  }

  // The oldest go first.
  function dropBut(shownToasts, count) {
    shownToasts.slice(0, shownToasts.length - count).forEach((element) => {
      for (const toast of open.values()) if (toast.element === element) toast.drop();
    });
  }

  function floatAt(spot) {
    region.style.width = `${spot.width}px`;
    region.style.left = `${spot.left + window.scrollX}px`;
    region.style.top = `${spot.top + window.scrollY}px`;
  }

  // The boxes of the page's fields, buttons and links below the title bar, in the window.
  function controlBoxes() {
    return Array.from(page.querySelectorAll(TOAST_AVOIDS))
      .filter((element) => !element.closest(".window-chrome"))
      .map((element) => laidOutBox(element))
      .filter((box) => box.right > box.left && box.bottom > box.top);
  }

  // In a gap on screen, away from the resting pointer.
  function floatIn(shownToasts) {
    const sizes = stackSizes(shownToasts);
    const avoid = controlBoxes();
    if (pointer) avoid.push({ left: pointer.x, top: pointer.y, right: pointer.x, bottom: pointer.y });
    const placement = toastGap({
      ...sizes,
      screen: { width: document.documentElement.clientWidth, height: window.innerHeight },
      ceiling: ceiling(),
      avoid,
    });
    if (!placement) return false;
    dropBut(shownToasts, placement.shown);
    floatAt(placement.float);
    return true;
  }

  // A room after a row on screen that leaves what is held in its place.
  function roomFor(shownToasts, kept, oldHook, base) {
    const sizes = stackSizes(shownToasts);
    const reference = pointer ? pointer.y : kept ? kept.box.bottom : ceiling();
    const distance = (row) => Math.abs(laidOutBox(row).bottom - reference);
    const near = rows()
      .filter((row) => onScreen({ top: laidOutBox(row).bottom, bottom: laidOutBox(row).bottom }))
      .sort((a, b) => distance(a) - distance(b));
    const first = [oldHook && locate(oldHook), anchor()].filter((control) => control && page.contains(control)).map(rowOf);
    // In a room the toasts take its whole width, so that they need fewer lines and less of the screen.
    region.classList.add("is-roomed");
    for (const row of new Set([...first, ...near])) {
      const width = Math.floor(contentWidth(row.parentElement));
      if (width < sizes.minWidth) continue;
      Object.assign(region.style, { left: "0px", top: "0px" });
      const heights = sizes.heights(width);
      const most = toastsThatFit(heights, window.innerHeight - ceiling() - 2 * TOAST_GAP, sizes.spacing);
      // Kept apart from the rows beside it by the column's own gap, or by as much more as makes TOAST_GAP.
      const margin = Math.max(0, TOAST_GAP - (parseFloat(getComputedStyle(row.parentElement).rowGap) || 0));
      // As many of the newest as the screen holds, else the newest alone.
      for (const shown of new Set([most, 1])) {
        window.scrollTo(base.x, base.y);
        const element = document.createElement("div");
        element.className = "toast-room";
        element.style.height = `${stackHeight(heights, shown, sizes.spacing)}px`;
        element.style.margin = `${margin}px 0`;
        const steady = keepStill(kept, shiftOf(row, laidOutBox(row).bottom, () => row.after(element)));
        // With nothing held, the page scrolls as far as shows the room.
        const lowest = window.innerHeight - TOAST_GAP;
        if (!kept && laidOutBox(element).bottom > lowest) {
          window.scrollBy(0, Math.min(laidOutBox(element).bottom - lowest, laidOutBox(element).top - ceiling() - TOAST_GAP));
        }
        // Clear of the lower edge by more than an entry animation moves it.
        const box = laidOutBox(element);
        if (steady && box.top >= ceiling() && box.bottom <= lowest) {
          dropBut(shownToasts, shown);
          Object.assign(region.style, { left: "", top: "" });
          element.appendChild(region);
          room = { element, hook: hookOf(row) };
          return true;
        }
        element.remove();
      }
    }
    window.scrollTo(base.x, base.y);
    region.classList.remove("is-roomed");
    return false;
  }

  // With no gap and no room to be had, a corner that covers as little of the controls as it can and
  // keeps clear of the resting pointer: the lower right or the upper right, at the toasts' own width
  // or, fewer lines tall, across the window.
  function corner(shownToasts) {
    const natural = stackSizes(shownToasts);
    const screenWidth = document.documentElement.clientWidth;
    const bottom = window.innerHeight - TOAST_EDGE;
    const controls = controlBoxes();
    const covered = (spot) =>
      controls.reduce((sum, box) => {
        const across = Math.min(box.right, spot.left + spot.width) - Math.max(box.left, spot.left);
        const down = Math.min(box.bottom, spot.bottom) - Math.max(box.top, spot.top);
        return sum + (across > 0 && down > 0 ? across * down : 0);
      }, 0);
    const overPointer = (spot) =>
      pointer !== null &&
      pointer.x >= spot.left - TOAST_GAP &&
      pointer.x <= spot.left + spot.width + TOAST_GAP &&
      pointer.y >= spot.top - TOAST_GAP &&
      pointer.y <= spot.bottom + TOAST_GAP;
    const widths = [natural.width, Math.floor(screenWidth - 2 * TOAST_EDGE)].filter((width, index) => index === 0 || width > natural.width);
    let best = null;
    for (const width of widths) {
      region.classList.toggle("is-wide", width > natural.width);
      const heights = natural.heights(width);
      const shown = toastsThatFit(heights, bottom - ceiling() - TOAST_GAP, natural.spacing);
      const height = stackHeight(heights, shown, natural.spacing);
      for (const top of [bottom - height, ceiling() + TOAST_GAP]) {
        const spot = { left: screenWidth - TOAST_EDGE - width, top, width, bottom: top + height, shown };
        const cost = [overPointer(spot) ? 1 : 0, covered(spot)];
        if (!best || cost[0] < best.cost[0] || (cost[0] === best.cost[0] && cost[1] < best.cost[1])) best = { spot, cost };
      }
    }
    region.classList.toggle("is-wide", best.spot.width > natural.width);
    dropBut(shownToasts, best.spot.shown);
    floatAt(best.spot);
  }

  // When a scroll has ended: rooms left empty go where that moves nothing held, and floating toasts
  // no longer wholly on screen move to a gap if there is one; nothing else moves, so the page never
  // scrolls against the user.
  function scrolled() {
    if (spacers.length > 0 && !room) place();
    if (room || region.children.length === 0 || onScreen(region.getBoundingClientRect())) return;
    const was = { width: region.style.width, left: region.style.left, top: region.style.top };
    const wide = region.classList.contains("is-wide");
    region.classList.remove("is-wide");
    Object.assign(region.style, { width: "", left: "0px", top: "0px" });
    if (!floatIn(Array.from(region.children))) {
      region.classList.toggle("is-wide", wide);
      Object.assign(region.style, was);
    }
  }

  function pointerMoved(event) {
    pointer = { x: event.clientX, y: event.clientY };
    const moved = !pointerPlace || pointerPlace.x !== event.screenX || pointerPlace.y !== event.screenY;
    pointerPlace = { x: event.screenX, y: event.screenY };
    if (!moved) return;
    const over = event.target instanceof Element ? event.target.closest(".toast") : null;
    for (const toast of open.values()) toast.hold("pointer", toast.element === over);
  }

  document.addEventListener("pointermove", pointerMoved, { passive: true });
  document.addEventListener("pointerdown", (event) => (pointer = { x: event.clientX, y: event.clientY }), { passive: true, capture: true });
  // A pointer that leaves the window, or a touch that ends, rests nowhere.
  document.addEventListener("pointerout", (event) => {
    if (event.relatedTarget === null || event.pointerType === "touch") pointer = null;
  });
  window.addEventListener("resize", () => place());
  // Where the browser does not say when a scroll ends, a short pause of scroll events does.
  if ("onscrollend" in window) {
    window.addEventListener("scrollend", scrolled);
  } else {
    let pause = null;
    window.addEventListener(
      "scroll",
      () => {
        window.clearTimeout(pause);
        pause = window.setTimeout(scrolled, SCROLL_END_PAUSE_MS);
      },
      { passive: true },
    );
  }

  return { show, close, place, beforeRender };
}

// Status changes reach a screen reader alone, each replacing the one before, as a line that is
// not drawn.
let announcementEnd = null;

function announce(message) {
  dom.statusRegion.replaceChildren(document.createTextNode(message));
  window.clearTimeout(announcementEnd);
  announcementEnd = window.setTimeout(() => dom.statusRegion.replaceChildren(), TOAST_LIFETIME_MS);
}

/* ==========================================================================
   Rendering
   ========================================================================== */

function escapeHtml(value) {
  if (value === null || value === undefined) return "";
  return String(value)
    .replace(/&/g, "&amp;")
    .replace(/</g, "&lt;")
    .replace(/>/g, "&gt;")
    .replace(/"/g, "&quot;")
    .replace(/'/g, "&#39;");
}

function render() {
  // The render replaces a toasts' room with the rest; they are placed again after it.
  const held = toasts.beforeRender();
  const keepFocus = dom.root.contains(document.activeElement);
  replaceShell(isLoggedIn() ? renderAppShell() : renderAuthShell());
  // Only a change of what is shown moves the page: a view opened from the sidebar starts at its
  // top, and the other shell (signed in or out) shows its heading. Any other render keeps the
  // scroll position, as a control's own answer does.
  const shown = isLoggedIn() ? state.currentView : SIGNED_OUT_SHELL;
  const previous = state.ui.renderedView;
  state.ui.renderedView = shown;
  if (previous !== null && (previous === SIGNED_OUT_SHELL) !== (shown === SIGNED_OUT_SHELL)) scrollToHeading();
  else if (previous !== null && previous !== shown) scrollToViewTop();
  if (keepFocus) restoreFocus();
  announcePhaseChange();
  // Drawn anew, the same view keeps in its place what the pointer rests on or the control last used.
  toasts.place(previous === shown ? { held } : {});
}

// Puts a render's markup in place of the last one's, all of it but the title bar while that one's
// markup is unchanged: the bar stays the same element, so that a click neither rebuilds nor
// repaints it (the compositor still blurs its backdrop again when what lies behind it changes).
function replaceShell(markup) {
  const next = document.createElement("template");
  next.innerHTML = markup;
  const shell = dom.root.firstElementChild;
  const fresh = next.content.firstElementChild;
  const kept = shell && shell.firstElementChild;
  const chrome = fresh && fresh.firstElementChild;
  const reusable =
    kept &&
    chrome &&
    kept.matches(".window-chrome") &&
    shell.cloneNode(false).outerHTML === fresh.cloneNode(false).outerHTML &&
    kept.outerHTML === chrome.outerHTML;
  if (!reusable) {
    dom.root.replaceChildren(next.content);
    return;
  }
  const nodes = Array.from(fresh.childNodes);
  const at = nodes.indexOf(chrome);
  Array.from(shell.childNodes).forEach((node) => node !== kept && node.remove());
  kept.before(...nodes.slice(0, at));
  kept.after(...nodes.slice(at + 1));
}

/* ---- Focus across renders ------------------------------------------------ */

// The attributes that name a control across renders: the same id, or the same action.
const FOCUS_HOOKS = ["id", "data-view", "data-auth-tab", "data-toggle-setting", "data-window-action", "data-copy", "data-open-url"];

let restoringFocus = false;

function focusHookOf(element) {
  for (const name of FOCUS_HOOKS) {
    if (element.hasAttribute(name) && element.getAttribute(name) !== "") return { name, value: element.getAttribute(name) };
  }
  return null;
}

// A toast's close button is no control of the page's own.
function rememberFocus(event) {
  if (!restoringFocus && event.target instanceof Element && !dom.toastRegion.contains(event.target)) {
    state.ui.focus = focusHookOf(event.target);
  }
}

// The hook of the control that an element is or lies in, if it has one.
function controlHookOf(element) {
  const control = element ? element.closest(FOCUS_HOOKS.map((name) => `[${name}]`).join(", ")) : null;
  return control && control !== dom.root && dom.root.contains(control) ? focusHookOf(control) : null;
}

function findByHook(hook) {
  if (!hook) return null;
  return Array.from(dom.root.querySelectorAll(`[${hook.name}]`)).find((element) => element.getAttribute(hook.name) === hook.value) || null;
}

// The control the user had, else the current view's heading, focusable for this.
function findFocusTarget() {
  return findByHook(state.ui.focus) || dom.root.querySelector("[data-focus-heading]");
}

// Puts the focus on the control the user had, when the page still shows it, else on the
// heading of what it shows now. It stands where it stood, so nothing scrolls: the page stays
// where the user left it.
function restoreFocus() {
  const target = findFocusTarget();
  if (!target) return;
  restoringFocus = true;
  try {
    target.focus({ preventScroll: true });
  } finally {
    restoringFocus = false;
  }
}

// The other shell opens at the page's top, or at its heading when that lies below the window.
function scrollToHeading() {
  window.scrollTo(0, 0);
  const heading = dom.root.querySelector("[data-focus-heading]");
  if (heading && heading.getBoundingClientRect().bottom > window.innerHeight) heading.scrollIntoView({ block: "start" });
}

function scrollToViewTop() {
  const workspace = dom.root.querySelector(".workspace");
  if (!workspace) return;
  const below = parseFloat(getComputedStyle(document.documentElement).scrollPaddingTop) || 0;
  const top = workspace.getBoundingClientRect().top - below;
  if (top < 0) window.scrollBy(0, top);
}

function announcePhaseChange() {
  const phase = currentPhase();
  const previous = state.ui.announcedPhase;
  state.ui.announcedPhase = phase;
  if (previous !== null && previous !== phase) announce(getStatusText());
}

// Read as the scroll event is handled, when the page's layout is already up to date; the mark
// lies on the document element, so a render that replaces the bar keeps it.
function markScrolled() {
  document.documentElement.classList.toggle("is-scrolled", window.scrollY > 0);
}

function renderWindowChrome() {
  const phase = currentPhase();
  const chipClass = phase === "connected" ? "live" : phase === "error" ? "danger" : "warn";
  const buttons = [
    { action: "minimize", glyph: "－", label: "最小化", extra: "" },
    { action: "hide", glyph: "▢", label: "隐藏到托盘", extra: "" },
    { action: "quit", glyph: "×", label: "退出程序", extra: " danger" },
  ];
  return `
    <header class="window-chrome">
      <div class="window-brand">
        <div class="window-logo">QN</div>
        <div class="window-brand-copy">
          <strong>${escapeHtml(PRODUCT.name)}</strong>
          <span>${escapeHtml(PRODUCT.tagLine)}</span>
        </div>
      </div>
      <div class="window-chrome-center">
        <span class="pill ${chipClass}">${escapeHtml(getStatusText())}</span>
      </div>
      <div class="window-actions">
        ${buttons
          .map(
            (button) => `<button type="button" class="window-action${button.extra}" data-window-action="${escapeHtml(
              button.action,
            )}" aria-label="${escapeHtml(button.label)}">${escapeHtml(button.glyph)}</button>`,
          )
          .join("")}
      </div>
    </header>`;
}

function renderAuthField(label, id, type, placeholder, extraClass = "", extraAttributes = "") {
  return `
    <label class="auth-label">
      <span>${escapeHtml(label)}</span>
      <input id="${escapeHtml(id)}" class="auth-input${extraClass}" type="${escapeHtml(type)}" placeholder="${escapeHtml(
        placeholder,
      )}"${extraAttributes} />
    </label>`;
}

function renderLoginPanel() {
  const busy = state.authBusy;
  return `
    <div class="auth-panel">
      <h2 tabindex="-1" data-focus-heading>登录</h2>
      <p class="auth-copy">使用邮箱和密码登录你的 QN 账号</p>
      <div class="auth-form">
        ${renderAuthField("电子邮箱", "loginEmailInput", "email", "请输入邮箱")}
        ${renderAuthField("密码", "loginPasswordInput", "password", "请输入密码")}
        <button type="button" id="loginButton" class="primary-auth-button"${inactiveMark({ busy })}>${escapeHtml(
          busy ? "登录中..." : "登录",
        )}</button>
      </div>
    </div>`;
}

function renderRegisterPanel() {
  const busy = state.authBusy;
  const verification = state.verification;
  const sendLabel = busy ? "发送中..." : verification.sent ? "重新发送" : "发送验证码";
  const tip =
    verification.sent && verification.maskedEmail
      ? `验证码已发送至 ${verification.maskedEmail}`
      : "验证码会发送到你填写的邮箱。";
  const options = state.plans
    .map(
      (plan, index) =>
        `<option value="${escapeHtml(plan.id)}"${index === 0 ? " selected" : ""}>${escapeHtml(plan.title)} / ¥${escapeHtml(
          plan.price,
        )}</option>`,
    )
    .join("");
  const debugLine =
    verification.sent && verification.debugCode
      ? `<p class="auth-debug">当前验证码：${escapeHtml(verification.debugCode)}</p>`
      : "";
  return `
    <div class="auth-panel">
      <h2 tabindex="-1" data-focus-heading>注册</h2>
      <p class="auth-copy">密码至少 8 位，必须包含字母和数字。先发送验证码，再在下方完成注册。</p>
      <div class="auth-form">
        ${renderAuthField("电子邮箱", "registerEmailInput", "email", "请输入邮箱")}
        ${renderAuthField("登录密码", "registerPasswordInput", "password", "至少 8 位字母和数字")}
        ${renderAuthField("确认密码", "registerConfirmPasswordInput", "password", "再次输入密码")}
        <label class="auth-label">
          <span>选择套餐</span>
          <select id="registerPlanSelect" class="auth-input">${options}</select>
        </label>
        ${renderAuthField("邀请码", "registerInviteInput", "text", "没有可留空")}
        <label class="visually-hidden" for="registerVerificationCodeInput">验证码</label>
        <div class="auth-inline">
          <input id="registerVerificationCodeInput" class="auth-input auth-code-field" type="text" maxlength="6" placeholder="填写 6 位验证码" />
          <button type="button" id="sendVerificationCodeButton" class="secondary-auth-button auth-code-button"${inactiveMark({
            busy,
          })}>${escapeHtml(sendLabel)}</button>
        </div>
        <p class="auth-tip">${escapeHtml(tip)}</p>
        ${debugLine}
        <button type="button" id="completeRegisterButton" class="primary-auth-button"${inactiveMark({ busy })}>${escapeHtml(
          busy ? "注册中..." : "确认注册",
        )}</button>
      </div>
    </div>`;
}

// A control that cannot act now, `busy` with its own work or `waiting` while another's runs,
// keeps its place in the focus order, so a render never takes the focus from it: it is marked,
// and clicks pass it by.
function inactiveMark({ busy = false, waiting = false }) {
  if (busy) return ' aria-disabled="true" aria-busy="true"';
  return waiting ? ' aria-disabled="true"' : "";
}

// The active tab and sidebar entry say so to assistive technology, not only by their look.
function currentMark(current) {
  return current ? ' aria-current="page"' : "";
}

function renderAuthShell() {
  const tabs = [
    { id: "login", label: "登录" },
    { id: "register", label: "注册" },
  ];
  return `
    <section class="auth-shell">
      ${renderWindowChrome()}
      <div class="auth-stage">
        <div class="auth-brand">
          <div class="logo-ball">
            <span class="logo-key"></span>
            <span class="logo-initials">QN</span>
            <small>vpn</small>
          </div>
          <div class="auth-brand-copy">
            <h1>${escapeHtml(PRODUCT.name)}</h1>
            <p>${escapeHtml(PRODUCT.tagLine)}</p>
          </div>
        </div>
        <div class="auth-card">
          <div class="auth-tabs">
            ${tabs
              .map(
                (tab) =>
                  `<button type="button" class="auth-tab${state.authScreen === tab.id ? " is-active" : ""}"${currentMark(
                    state.authScreen === tab.id,
                  )} data-auth-tab="${escapeHtml(tab.id)}">${escapeHtml(tab.label)}</button>`,
              )
              .join("")}
          </div>
          ${state.authScreen === "register" ? renderRegisterPanel() : renderLoginPanel()}
        </div>
      </div>
    </section>`;
}

// What the signed-in views are drawn from.
function shellContext() {
  const user = (state.auth && state.auth.user) || {};
  const inviteCode = typeof user.inviteCode === "string" && user.inviteCode !== "" ? user.inviteCode : PRODUCT.inviteCode;
  return {
    server: getSelectedServer(),
    user,
    subscription: (state.auth && state.auth.subscription) || {},
    inviteCode,
    // The invite code goes into the links as it is; the markup escapes it.
    shareUrl: `${PRODUCT.domains.share}/r/${inviteCode}`,
    appShareUrl: `${PRODUCT.domains.www}/download?code=${inviteCode}`,
  };
}

function renderAppShell() {
  const context = shellContext();
  const user = context.user;
  const view = currentViewEntry();
  const email = user.email ? String(user.email) : "";
  const avatar = email ? Array.from(email)[0].toUpperCase() : "Q";
  return `
    <div class="desktop-shell">
      ${renderWindowChrome()}
      <aside class="sidebar">
        <div class="sidebar-brand">
          <div class="sidebar-logo">QN</div>
          <div class="sidebar-brand-copy">
            <h1>${escapeHtml(PRODUCT.name)}</h1>
            <p>${escapeHtml(PRODUCT.tagLine)}</p>
          </div>
        </div>
        <div class="sidebar-user">
          <div class="sidebar-user-avatar">${escapeHtml(avatar)}</div>
          <div class="sidebar-user-copy">
            <strong title="${escapeHtml(email)}">${escapeHtml(email || "未登录")}</strong>
            <span>${escapeHtml(user.planName || "未开通套餐")}</span>
          </div>
        </div>
        <nav class="sidebar-nav">
          ${VIEWS.map(
            (item) =>
              `<button type="button" class="sidebar-nav-item${state.currentView === item.id ? " is-active" : ""}"${currentMark(
                state.currentView === item.id,
              )} data-view="${escapeHtml(item.id)}">${escapeHtml(item.label)}</button>`,
          ).join("")}
        </nav>
        <div class="sidebar-footer">
          <button type="button" id="logoutButton" class="sidebar-link"${inactiveMark({ waiting: !mayCallController() })}>退出账号</button>
        </div>
      </aside>
      <main class="workspace">
        ${renderWorkspaceHeader(view.title)}
        ${view.render(context)}
      </main>
    </div>`;
}

function renderWorkspaceHeader(title) {
  const phase = currentPhase();
  const pillClass = phase === "connected" ? " is-connected" : phase === "error" ? " is-error" : "";
  return `
    <header class="workspace-header">
      <div>
        <p class="workspace-kicker">${escapeHtml(`${PRODUCT.shortName} Desktop`)}</p>
        <h2 tabindex="-1" data-focus-heading>${escapeHtml(title)}</h2>
      </div>
      <div class="status-pill${pillClass}">${escapeHtml(getStatusText())}</div>
    </header>`;
}

/* ==========================================================================
   Signed-in views
   ========================================================================== */

// Each view once: its id (the navigation's data-view), its navigation label, the
// workspace title and its render function, which takes the shell context. The
// navigation lists them in this order; the first is shown for an unknown id.
const VIEWS = [
  { id: "connect", label: "连接", title: "连接中心", render: renderConnectView },
  { id: "account", label: "账户", title: "账户资料", render: renderAccountView },
  { id: "recharge", label: "套餐", title: "套餐中心", render: renderRechargeView },
  { id: "share-money", label: "分享赚钱", title: "分享赚钱", render: renderShareMoneyView },
  { id: "share-app", label: "分享应用", title: "分享应用", render: renderShareAppView },
  { id: "support", label: "客户支持", title: "客户支持", render: renderSupportView },
  { id: "settings", label: "设置", title: "客户端设置", render: renderSettingsView },
];

function currentViewEntry() {
  return VIEWS.find((view) => view.id === state.currentView) || VIEWS[0];
}

function connectButtonLabel() {
  if (state.ui.tunnelBusy === "connect") return "连接中...";
  if (state.ui.tunnelBusy === "disconnect") return "断开中...";
  switch (currentPhase()) {
    case "connecting":
      return "连接中...";
    case "disconnecting":
      return "断开中...";
    default:
      return offersDisconnect() ? "断开" : "连接";
  }
}

function renderConnectView({ server }) {
  const status = state.status || {};
  const tunnel = status.activeTunnel;
  const stats = tunnel && tunnel.stats;
  const inactive = inactiveMark({ busy: isBusy() || isTunnelBusy(), waiting: !mayCallController() });
  const tunnelLines = [];
  if (tunnel) tunnelLines.push(`节点：${tunnel.displayName ?? ""}`);
  if (stats && stats.latestHandshake) tunnelLines.push(`最近握手：${stats.latestHandshake}`);
  if (stats && stats.transfer) tunnelLines.push(`流量：${stats.transfer}`);
  const logLines = errorLogLines(status.lastError);
  return `
    <section class="panel">
      <div class="connect-grid">
        <div class="connect-card">
          <span>当前节点</span>
          <strong>${escapeHtml(server && server.name ? server.name : "未选择节点")}</strong>
          <p>${escapeHtml(server && server.note ? server.note : "登录后可分配独立配置")}</p>
          <div class="server-meta">
            <small>${escapeHtml(server && server.region ? server.region : "--")}</small>
            <small>${escapeHtml(`${server && server.latency ? server.latency : 0} ms`)}</small>
          </div>
          <button type="button" id="connectButton" class="connect-button${isConnected() ? " is-connected" : ""}"${inactive}>${escapeHtml(connectButtonLabel())}</button>
        </div>
        <div class="connect-status-card">
          <span>状态说明</span>
          <strong>${escapeHtml(getStatusText())}</strong>
          <p>${escapeHtml(status.bridgeMessage || "等待连接")}</p>
          ${tunnelLines.map((line) => `<p class="status-line">${escapeHtml(line)}</p>`).join("")}
          ${logLines ? `<p>服务日志</p><pre class="status-log">${escapeHtml(logLines)}</pre>` : ""}
        </div>
      </div>
      ${renderWireGuardPanel()}
    </section>`;
}

function renderWireGuardPanel() {
  const install = state.wireguardInstall || {};
  const installed = Boolean(install.installed);
  const busy = isWireGuardBusy();
  const waiting = !mayCallController();
  const installLabel = busy ? "处理中..." : install.installerCached ? "安装 WireGuard" : "下载并安装 WireGuard";
  const installButton = installed
    ? ""
    : `<button type="button" id="installWireGuardButton" class="action-button"${inactiveMark({ busy, waiting })}>${escapeHtml(installLabel)}</button>`;
  return `
    <div class="wireguard-card${installed ? " is-ready" : ""}">
      <div class="wireguard-copy">
        <span>WireGuard 运行环境</span>
        <strong>${escapeHtml(installed ? "已安装，可直接连接" : "首次使用前需安装 WireGuard")}</strong>
        <p>${escapeHtml(
          installed
            ? "当前电脑已检测到 WireGuard 组件，登录账号后即可发起正式连接。"
            : "首次使用时点击安装即可，之后登录后就能直接连接。",
        )}</p>
      </div>
      <div class="button-row">
        ${installButton}
        <button type="button" id="refreshWireGuardButton" class="action-button is-secondary"${inactiveMark({
          waiting,
        })}>刷新检测</button>
      </div>
    </div>`;
}

function renderInfoCard(label, value) {
  return `<div class="info-card"><span>${escapeHtml(label)}</span><strong>${escapeHtml(value)}</strong></div>`;
}

function renderAccountView({ user, subscription }) {
  const deviceLimit = user.deviceLimit === undefined || user.deviceLimit === null ? 0 : user.deviceLimit;
  return `
    <section class="panel">
      <div class="info-grid">
        ${renderInfoCard("电子邮箱", user.email || "--")}
        ${renderInfoCard("会员编号", user.memberId || "--")}
        ${renderInfoCard("到期时间", subscription.expiresAt || "--")}
        ${renderInfoCard("设备额度", String(deviceLimit))}
      </div>
    </section>`;
}

function renderRechargeView() {
  return `
    <section class="panel">
      <div class="plan-grid">
        ${state.plans
          .map(
            (plan) => `
          <article class="plan-card">
            <span>${escapeHtml(plan.title)}</span>
            <strong>${escapeHtml(`¥${plan.price}`)}</strong>
            <p>${escapeHtml(plan.description)}</p>
            <small>${escapeHtml(`${plan.period} / ${plan.deviceLimit} 台设备`)}</small>
          </article>`,
          )
          .join("")}
      </div>
    </section>`;
}

function renderShareMoneyView({ shareUrl }) {
  return `
    <section class="panel">
      <div class="share-card">
        <span>推广链接</span>
        <strong>${escapeHtml(shareUrl)}</strong>
        <div class="button-row">
          <button type="button" class="action-button" data-copy="${escapeHtml(shareUrl)}">复制链接</button>
          <button type="button" class="action-button is-secondary" data-open-url="${escapeHtml(
            PRODUCT.domains.share,
          )}">打开推广页</button>
        </div>
      </div>
    </section>`;
}

function renderShareAppView({ inviteCode, appShareUrl }) {
  return `
    <section class="panel">
      <div class="share-card">
        <span>应用分享链接</span>
        <strong>${escapeHtml(appShareUrl)}</strong>
        <p>${escapeHtml(`邀请码：${inviteCode}`)}</p>
        <div class="button-row">
          <button type="button" class="action-button" data-copy="${escapeHtml(appShareUrl)}">复制下载链接</button>
          <button type="button" class="action-button is-secondary" data-open-url="${escapeHtml(
            PRODUCT.domains.www,
          )}">打开官网</button>
        </div>
      </div>
    </section>`;
}

function renderSupportView() {
  return `
    <section class="panel">
      <div class="support-card">
        <span>客户支持</span>
        <strong>${escapeHtml(PRODUCT.domains.support)}</strong>
        <p>点击即可打开帮助中心。</p>
        <div class="button-row">
          <button type="button" class="action-button" data-open-url="${escapeHtml(PRODUCT.domains.support)}">打开帮助中心</button>
        </div>
      </div>
    </section>`;
}

function renderSettingRow(title, copy, key) {
  const on = Boolean(state.settings[key]);
  return `
    <button type="button" class="setting-row" role="switch" aria-checked="${on}" data-toggle-setting="${escapeHtml(key)}">
      <div class="setting-copy">
        <strong>${escapeHtml(title)}</strong>
        <p>${escapeHtml(copy)}</p>
      </div>
      <span class="setting-switch${on ? " is-active" : ""}"></span>
    </button>`;
}

function renderSettingsView() {
  return `
    <section class="panel">
      <div class="settings-list">
        ${renderSettingRow("自动重连", "掉线后自动恢复连接", "autoReconnect")}
        ${renderSettingRow("开机启动", "系统启动后自动打开客户端", "launchAtBoot")}
        ${renderSettingRow("桌面通知", "连接状态变化时提醒", "desktopNotifications")}
      </div>
    </section>`;
}

/* ==========================================================================
   Clicks and keys
   ========================================================================== */

// What a click does, by the hook the clicked element (or the element around it) carries. The
// markup is rebuilt at every render, so one listener on the root serves every render.
const CLICK_HOOKS = [
  ["[data-window-action]", (element) => handleWindowAction(element.dataset.windowAction)],
  [
    "[data-auth-tab]",
    (element) => {
      state.authScreen = element.dataset.authTab;
      state.authBusy = false;
      render();
    },
  ],
  [
    "[data-view]",
    (element) => {
      state.currentView = element.dataset.view;
      render();
    },
  ],
  ["[data-copy]", (element) => copyText(element.dataset.copy || "")],
  ["[data-open-url]", (element) => openExternalUrl(element.dataset.openUrl || "")],
  [
    "[data-toggle-setting]",
    (element) => {
      const key = element.dataset.toggleSetting;
      state.settings[key] = !state.settings[key];
      saveSettings();
      render();
    },
  ],
  ["#loginButton", () => loginDesktopUser()],
  ["#sendVerificationCodeButton", () => beginRegisterFlow()],
  ["#completeRegisterButton", () => completeRegisterFlow()],
  ["#logoutButton", () => logoutDesktopUser()],
  ["#connectButton", () => handleConnectToggle()],
  ["#installWireGuardButton", () => handleWireGuardInstall()],
  ["#refreshWireGuardButton", () => refreshWireGuardInstallStatus()],
];

function handleClick(event) {
  if (!(event.target instanceof Element)) return;
  for (const [selector, handler] of CLICK_HOOKS) {
    const element = event.target.closest(selector);
    if (element && dom.root.contains(element) && element.getAttribute("aria-disabled") !== "true") handler(element);
  }
}

// Every keyboard handler of the page is added through this. A key that belongs to an input
// method's composition is the input method's alone: Escape there cancels the composition.
function listenForKeys(target, handler) {
  target.addEventListener("keydown", (event) => {
    if (event.isComposing || event.keyCode === 229) return;
    handler(event);
  });
}

function readField(id) {
  const element = document.getElementById(id);
  return element && typeof element.value === "string" ? element.value : "";
}

/* ==========================================================================
   Flows: start-up and refresh
   ========================================================================== */

async function bootstrap() {
  document.title = PRODUCT.name;
  try {
    state.bootstrap = await invoke("bootstrap_state");
    state.auth = await invoke("desktop_get_auth");
    state.publicBootstrap = await invoke("desktop_get_public_bootstrap");
    state.wireguardInstall = await invoke("desktop_get_wireguard_install_status");
    state.status = await invoke("vpn_get_status");
    applyCatalogue(state.publicBootstrap);
  } catch (error) {
    showToast(extractErrorMessage(error), "error");
  }
  render();
}

async function refreshInstallAndStatus() {
  await fetchInstallStatus();
  try {
    state.status = await invoke("vpn_get_status");
  } catch (error) {
    // The status keeps its last value; the next action reads it again.
  }
}

/* ==========================================================================
   Flows: sign-in, registration, sign-out
   ========================================================================== */

function validatePassword(password) {
  return /^[A-Za-z0-9]{8,}$/.test(password) && /[A-Za-z]/.test(password) && /[0-9]/.test(password);
}

// A sign-in, code or registration request: busy from the render before it until
// it ends; a rejection becomes one error toast.
async function runAuthRequest(request) {
  state.authBusy = true;
  render();
  try {
    await request();
  } catch (error) {
    showToast(extractErrorMessage(error), "error");
  } finally {
    state.authBusy = false;
    render();
  }
}

async function loginDesktopUser() {
  if (!mayCallController()) return;
  const email = readField("loginEmailInput").trim();
  const password = readField("loginPasswordInput");
  if (!email || !password) {
    showToast("请输入邮箱和密码", "error");
    return;
  }
  await runAuthRequest(async () => {
    state.auth = await invoke("desktop_login", { request: { email, password } });
    await refreshInstallAndStatus();
    render();
    showToast(state.isDesktop ? "登录成功" : "预览模式下已模拟登录。");
  });
}

async function beginRegisterFlow() {
  if (!mayCallController()) return;
  const email = readField("registerEmailInput").trim();
  const password = readField("registerPasswordInput");
  const confirmation = readField("registerConfirmPasswordInput");
  const planId = readField("registerPlanSelect") || firstPlanId();
  const inviteCode = readField("registerInviteInput").trim();
  if (!email) {
    showToast("请输入邮箱", "error");
    return;
  }
  if (!validatePassword(password)) {
    showToast("密码至少 8 位，且必须包含字母和数字", "error");
    return;
  }
  if (confirmation !== password) {
    showToast("两次输入的密码不一致", "error");
    return;
  }
  await runAuthRequest(async () => {
    const answer = await invoke("desktop_send_verification_code", { request: { email, purpose: "register" } });
    // The service can answer without having sent anything; that is no success.
    if (!answer || answer.ok !== true) throw new Error("验证码发送失败，请稍后重试。");
    state.verification = {
      email,
      maskedEmail: answer.maskedEmail || email,
      expiresAt: answer.expiresAt ?? null,
      sent: true,
      debugCode: answer.debugCode ?? null,
    };
    state.pendingRegister = { email, password, planId, inviteCode };
    showToast(state.verification.debugCode ? "验证码已生成，如未收到邮件请联系客服。" : "验证码已发送");
  });
}

async function completeRegisterFlow() {
  if (!mayCallController()) return;
  const pending = state.pendingRegister;
  const email = pending.email || state.verification.email;
  const password = pending.password || readField("registerPasswordInput");
  const planId = pending.planId || readField("registerPlanSelect") || firstPlanId();
  const inviteCode = pending.inviteCode || readField("registerInviteInput").trim() || null;
  const verificationCode = readField("registerVerificationCodeInput").trim();
  if (!email || !password) {
    showToast("请先填写注册信息并发送验证码", "error");
    return;
  }
  if (!verificationCode) {
    showToast("请输入验证码", "error");
    return;
  }
  await runAuthRequest(async () => {
    state.auth = await invoke("desktop_register", {
      request: { email, password, planId, inviteCode, verificationCode },
    });
    state.verification = initialVerification();
    state.pendingRegister = initialPendingRegister();
    // After signing out, the desktop shows the registration tab again and the preview the sign-in tab.
    if (!state.isDesktop) state.authScreen = "login";
    await refreshInstallAndStatus();
    render();
    showToast(state.isDesktop ? "注册成功" : "预览模式下已模拟注册");
  });
}

async function logoutDesktopUser() {
  if (!mayCallController()) return;
  try {
    state.auth = await invoke("desktop_logout");
  } catch (error) {
    showToast(extractErrorMessage(error), "error");
    return;
  }
  // Signing out leaves a running tunnel up, so the status is read, not assumed.
  try {
    state.status = await invoke("vpn_get_status");
  } catch (error) {
    // Keeps the last known status.
  }
  render();
  announce(SIGNED_OUT_ANNOUNCEMENT);
}

/* ==========================================================================
   Flows: connection, WireGuard, window, links
   ========================================================================== */

// The command that takes the tunnel up to the server, or down.
function tunnelCommand(connecting, server) {
  if (connecting) return ["vpn_connect", { request: { nodeId: server.id, displayName: server.name } }];
  const tunnel = state.status && state.status.activeTunnel;
  const tunnelName = tunnel && tunnel.tunnelName ? tunnel.tunnelName : null;
  return ["vpn_disconnect", { request: { tunnelName } }];
}

// Marks the button while the command runs; its result or failure is the caller's to show.
async function runTunnelCommand(connecting, [command, payload]) {
  state.ui.tunnelBusy = connecting ? "connect" : "disconnect";
  render();
  try {
    return await invoke(command, payload);
  } finally {
    state.ui.tunnelBusy = null;
  }
}

async function handleConnectToggle() {
  const server = getSelectedServer();
  // Taking a tunnel down must stay possible whatever the node, the session or
  // the WireGuard check says: those guard the connect direction only.
  const connecting = !offersDisconnect();
  if (connecting && !(server && server.available === true)) {
    showToast("当前节点暂不可用", "error");
    return;
  }
  if (isBusy() || !mayCallController()) return;
  // The preview's tunnel needs neither a session nor WireGuard, and it keeps the window
  // and announces nothing.
  if (!state.isDesktop) {
    state.status = await invoke(...tunnelCommand(connecting, server));
    render();
    return;
  }
  if (connecting && !isLoggedIn()) {
    showToast("请先登录账号。", "error");
    return;
  }
  if (connecting && !isWireGuardInstalled()) {
    showToast("请先安装 WireGuard，再发起正式连接。", "error");
    return;
  }
  const call = tunnelCommand(connecting, server);
  const [command] = call;
  try {
    const result = await runTunnelCommand(connecting, call);
    state.status = result;
    state.ui.failedTunnelCommand = null;
    if (connecting && result && result.phase === "connected") {
      // The tunnel is up whatever the window does: a failed hide is only a toast.
      try {
        await invoke("desktop_hide_window");
        showToast("已连接，已转入后台运行");
      } catch (error) {
        showToast(extractErrorMessage(error), "error");
      }
    }
    render();
  } catch (error) {
    const message = extractErrorMessage(error, command);
    state.ui.failedTunnelCommand = command;
    state.status = { ...state.status, phase: "error", bridgeMessage: message, lastError: error };
    render();
    showToast(message, "error");
  }
}

async function refreshWireGuardInstallStatus() {
  if (mayCallController()) await fetchInstallStatus();
}

async function fetchInstallStatus() {
  // The preview's install status never changes, and a redraw would replay the views' entry animation.
  if (!state.isDesktop) return;
  try {
    state.wireguardInstall = await invoke("desktop_get_wireguard_install_status");
    render();
  } catch (error) {
    showToast(extractErrorMessage(error), "error");
  }
}

async function handleWireGuardInstall() {
  // The preview refuses at once: there is nothing to download or install.
  if (!state.isDesktop) {
    showToast("当前页面是浏览器预览，WireGuard 安装仅桌面版可用。", "error");
    return;
  }
  if (!mayCallController()) return;
  state.ui.wireguardBusy = true;
  render();
  try {
    if (!(state.wireguardInstall && state.wireguardInstall.installerCached === true)) {
      showToast("正在下载 WireGuard 安装组件...");
      state.wireguardInstall = await invoke("desktop_download_wireguard_installer");
      render();
    }
    showToast("正在启动 WireGuard 安装...");
    state.wireguardInstall = await invoke("desktop_install_wireguard");
    await refreshInstallAndStatus();
    // The installer can end without installing (for example when the user cancels it).
    if (isWireGuardInstalled()) {
      showToast("WireGuard 已安装完成，可以开始连接。");
    } else {
      showToast("WireGuard 尚未安装完成，请重新安装。", "error");
    }
  } catch (error) {
    showToast(extractErrorMessage(error), "error");
  } finally {
    state.ui.wireguardBusy = false;
    render();
  }
}

async function handleWindowAction(action) {
  const command = WINDOW_COMMANDS.get(action);
  if (!command) return;
  try {
    await invoke(command);
  } catch (error) {
    showToast(extractErrorMessage(error), "error");
  }
}

async function copyText(value) {
  try {
    await navigator.clipboard.writeText(value === undefined || value === null ? "" : String(value));
    showToast("已复制");
  } catch (error) {
    showToast(String(error), "error");
  }
}

// With "noopener" the opening call returns no handle even when a context opens,
// so only a throwing call means the address could not be opened.
async function openExternalUrl(url) {
  try {
    window.open(url, "_blank", "noopener,noreferrer");
  } catch (error) {
    await copyText(url);
  }
}

/* ==========================================================================
   Start
   ========================================================================== */

// The toasts listen for the pointer, the window's size and the end of a scroll themselves.
const toasts = createToasts({
  region: dom.toastRegion,
  log: dom.toastLog,
  page: dom.root,
  anchor: findFocusTarget,
  identify: controlHookOf,
  locate: findByHook,
  onFocusLost: restoreFocus,
});
dom.root.addEventListener("click", handleClick);
dom.root.addEventListener("focusin", rememberFocus);
// The title bar's blur follows whether the page is scrolled under it. A render, a new window size
// or zoom moves the page only by a scroll (clamping too), so this one listener keeps the mark.
window.addEventListener("scroll", markScrolled, { passive: true });
listenForKeys(document, (event) => {
  if (event.key === "Escape" && toasts.close("error")) event.preventDefault();
});
bootstrap();
