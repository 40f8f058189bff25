#include "lib/context/generated_context.hpp"

namespace qn {

// Runs before the page's own script, in the top frame only. Calls go out as
// JSON text over the "qnHost" message channel; each message's reply is "1"
// (resolve) or "0" (reject) followed by the answer's JSON text.
//
// The page marks its title bar with -webkit-app-region, which this engine
// ignores: the script reads the page's rules itself and turns a primary-button
// press inside a drag region into a window move.
static constexpr std::string_view kBridgeScript = R"JS((() => {
  "use strict";
  if (window.top !== window || Object.prototype.hasOwnProperty.call(window, "__HOST__")) return;
  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers && handlers.qnHost;
  if (!channel) return;
  const post = (message) => channel.postMessage(JSON.stringify(message));
  let nextId = 1;

  const invoke = (cmd, args = {}) =>
    new Promise((resolve, reject) => {
      const id = nextId++;
      let sent;
      try {
        const bytes = args instanceof ArrayBuffer || ArrayBuffer.isView(args);
        sent = post(bytes ? { kind: "invoke", id, cmd: String(cmd), bytes: true }
                          : { kind: "invoke", id, cmd: String(cmd), args: args === undefined ? {} : args });
      } catch (error) {
        reject(String(error));
        return;
      }
      sent.then((answer) => {
        const text = String(answer);
        (text[0] === "1" ? resolve : reject)(JSON.parse(text.slice(1)));
      }, (error) => reject(String(error)));
    });
  Object.defineProperty(window, "__qnHostEmit", {
    value: (name, payload) => window.dispatchEvent(new CustomEvent(name, { detail: payload })),
  });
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
)JS";

std::string_view bridge_script() {
  return kBridgeScript;
}

}  // namespace qn
