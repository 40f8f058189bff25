// The shell's bridge script: defines __HOST__ before the page's own script
// runs, in the top frame only, over the webview's message channel.
//
// The page marks its title bar with -webkit-app-region, which WebKit ignores
// (and WebView2 honours only with its non-client region support): the script
// reads the page's rules itself and turns a primary-button press inside a drag
// region into a window move.
(() => {
  "use strict";
  if (window.top !== window || Object.prototype.hasOwnProperty.call(window, "__HOST__")) return;
  const emit = (name, payload) => window.dispatchEvent(new CustomEvent(name, { detail: payload }));

  // The transport. WebKit: a message handler whose reply per message is "1"
  // (resolve) or "0" (reject) followed by the answer's JSON text. WebView2: a
  // channel without replies, so answers come back as messages {id, ok, value}
  // and events as {event, payload}.
  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers && handlers.qnHost;
  const webview = !channel && window.chrome && window.chrome.webview;
  let post;
  let send;
  if (channel) {
    post = (message) => channel.postMessage(JSON.stringify(message));
    send = (message) =>
      post(message).then((answer) => {
        const text = String(answer);
        return { ok: text[0] === "1", value: JSON.parse(text.slice(1)) };
      });
  } else if (webview) {
    const pending = new Map();
    webview.addEventListener("message", (event) => {
      const data = event.data;
      if (data === null || typeof data !== "object") return;
      if (typeof data.event === "string") return emit(data.event, data.payload);
      const settle = pending.get(data.id);
      if (!settle) return;
      pending.delete(data.id);
      settle({ ok: data.ok === true, value: data.value });
    });
    post = (message) => webview.postMessage(message);
    send = (message) =>
      new Promise((settle) => {
        pending.set(message.id, settle);
        try {
          post(message);
        } catch (error) {
          pending.delete(message.id);
          throw error;
        }
      });
  } else {
    return;
  }
  let nextId = 1;

  const invoke = (cmd, args = {}) =>
    new Promise((resolve, reject) => {
      const id = nextId++;
      let sent;
      try {
        const bytes = args instanceof ArrayBuffer || ArrayBuffer.isView(args);
        sent = send(bytes ? { kind: "invoke", id, cmd: String(cmd), bytes: true }
                          : { kind: "invoke", id, cmd: String(cmd), args: args === undefined ? {} : args });
      } catch (error) {
        reject(String(error));
        return;
      }
      sent.then((answer) => (answer.ok ? resolve : reject)(answer.value), (error) => reject(String(error)));
    });
  Object.defineProperty(window, "__qnHostEmit", { value: emit });
  Object.defineProperty(window, "__HOST__", {
    value: Object.freeze({
      core: Object.freeze({ invoke }),
      window: Object.freeze({ label: "main" }),
    }),
    enumerable: true,
  });

  const drag = [];
  const noDrag = [];
  const REGION = /-webkit-app-region\s*:\s*(no-drag|drag)/i;
  const collect = (cssText) => {
    const text = cssText.replace(/\/\*[\s\S]*?\*\//g, "");
    const rule = /([^{}@;]+)\{([^{}]*)\}/g;
    let match;
    while ((match = rule.exec(text)) !== null) {
      const region = REGION.exec(match[2]);
      if (!region) continue;
      const selector = match[1].trim();
      try {
        document.createDocumentFragment().querySelector(selector);
      } catch (error) {
        continue;
      }
      (region[1].toLowerCase() === "drag" ? drag : noDrag).push(selector);
    }
  };
  const loadRegions = () => {
    for (const style of document.querySelectorAll("style")) collect(style.textContent || "");
    for (const link of document.querySelectorAll('link[rel~="stylesheet"]')) {
      let url;
      try {
        url = new URL(link.href, location.href);
      } catch (error) {
        continue;
      }
      if (url.origin !== location.origin) continue;
      fetch(url.href).then((answer) => answer.text()).then(collect, () => {});
    }
  };
  const matches = (element, selectors) => selectors.some((selector) => element.matches(selector));
  const inDragRegion = (target) => {
    for (let node = target; node && node.nodeType === 1; node = node.parentElement) {
      if (matches(node, noDrag)) return false;
      if (matches(node, drag)) return true;
    }
    return false;
  };
  window.addEventListener(
    "mousedown",
    (event) => {
      if (!event.isTrusted || event.button !== 0 || event.detail > 1) return;
      if (!inDragRegion(event.target)) return;
      event.preventDefault();
      post({ kind: "drag" });
    },
    true,
  );
  if (document.readyState === "loading") {
    document.addEventListener("DOMContentLoaded", loadRegions, { once: true });
  } else {
    loadRegions();
  }
})();
