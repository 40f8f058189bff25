// The fake runtime's control channel: the operations through which a test
// acts as the page and reads what the host did (README.md), in process through
// fake_webview2_call and across processes over TCP.

#include <winsock2.h>
#include <ws2tcpip.h>

// After winsock2.h, which must come before windows.h.
#include <windows.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <memory>
#include <optional>

#include "fake_runtime.hpp"
#include "fake_webview2_control.h"

namespace fake {
namespace {

// Decodes one JSON request naming an operation, finds it in a fixed table, supplies the open
// webview or the controller's parent window when the entry asks for one, and runs it. Page
// operations build event arguments and hand the work to run_action, which posts it to the
// apartment thread and blocks until the action calls its Reply or 120 s pass. Reading operations
// copy records out of state() under its mutex. handle writes each reply as compact JSON and stores
// it as last_reply, and both serve, a loopback TCP listener, and the exported fake_webview2_call
// feed requests into handle.
std::string base64(std::string_view bytes) {
  static constexpr char digits[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Each pass turns up to three input bytes into four characters, so the output is 4 * ceil(n / 3)
  // long and empty input gives an empty string; for example "Ma" packs 'M' << 16 | 'a' << 8 and
  // comes out as "TWE=".
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    // The cast through uint8_t keeps bytes above 127 from sign-extending into the upper bits of
    // chunk.
    unsigned chunk = unsigned(std::uint8_t(bytes[i])) << 16;
    if (i + 1 < bytes.size()) chunk |= unsigned(std::uint8_t(bytes[i + 1])) << 8;
    if (i + 2 < bytes.size()) chunk |= unsigned(std::uint8_t(bytes[i + 2]));
    out += digits[chunk >> 18 & 63];
    out += digits[chunk >> 12 & 63];
    // With one byte left in the last group, both of the final characters are '='; with two bytes
    // left, only the last one is.
    out += i + 1 < bytes.size() ? digits[chunk >> 6 & 63] : '=';
    out += i + 2 < bytes.size() ? digits[chunk & 63] : '=';
  }
  return out;
}

// Every operation's error reply has this shape: "ok" false plus readable text under "error".
json::Object failure(std::string text) {
  json::Object reply;
  reply["ok"] = json::Value(false);
  reply["error"] = json::Value(std::move(text));
  return reply;
}

// Adds "ok": true to whatever fields the operation filled in, overwriting any "ok" key already
// there.
json::Object success(json::Object reply = {}) {
  reply["ok"] = json::Value(true);
  return reply;
}

// The pointer aims into request and is valid only while request lives; it is null when the key is
// absent.
const json::Value* member(const json::Object& request, std::string_view name) {
  auto found = request.find(name);
  return found == request.end() ? nullptr : &found->second;
}

// An absent member and a non-string member both give the fallback, so {"uri": 5} reads as an empty
// uri.
std::string text_field(const json::Object& request, std::string_view name,
                       std::string fallback = {}) {
  const json::Value* value = member(request, name);
  return value && value->as_string() ? *value->as_string() : fallback;
}

bool flag_field(const json::Object& request, std::string_view name, bool fallback) {
  const json::Value* value = member(request, name);
  return value && value->as_bool() ? *value->as_bool() : fallback;
}

// Takes any of the three numeric forms a JSON value may hold. A double is truncated toward zero,
// and an unsigned value above INT64_MAX wraps negative.
std::int64_t number_field(const json::Object& request, std::string_view name,
                          std::int64_t fallback) {
  const json::Value* value = member(request, name);
  if (!value) return fallback;
  if (auto* i = std::get_if<std::int64_t>(&value->data)) return *i;
  if (auto* u = std::get_if<std::uint64_t>(&value->data)) return std::int64_t(*u);
  if (auto* d = std::get_if<double>(&value->data)) return std::int64_t(*d);
  return fallback;
}

// One request of the control protocol, with what its kind of operation needs.
struct Call {
  std::string_view op;
  // Held by reference, so a Call must not outlive the parsed request; handle keeps that request
  // alive for the whole of run_op.
  const json::Object& request;
  // Stays null for the other kinds of operation; run_op refuses the call before running it when a
  // needed pointer cannot be found.
  WebView* webview = nullptr;  // page operations: the open webview
  HWND window = nullptr;       // window operations: the controller's parent window
};

using Reply = std::function<void(json::Object)>;

// How long run_action waits for a posted action to reply; the timeout message shows it in seconds,
// as 120.
constexpr DWORD ACTION_TIMEOUT_MS = 120000;

// Runs `action` on the apartment thread and waits until it replies. On the
// apartment thread itself the wait pumps its messages.
json::Object run_action(std::string_view op, std::function<void(Reply)> action) {
  // Shared through a shared_ptr by the waiter and the posted action, so a reply that arrives after
  // the timeout still writes into live memory rather than into a finished stack frame.
  struct Wait {
    std::mutex mutex;
    std::condition_variable done;
    std::optional<json::Object> reply;
  };
  auto wait = std::make_shared<Wait>();
  DWORD apartment;
  {
    // The apartment thread id is read under the lock because another thread may set it.
    Lock lock(state().mutex);
    apartment = state().apartment;
  }
  post([wait, action = std::move(action)] {
    action([wait](json::Object reply) {
      std::lock_guard lock(wait->mutex);
      wait->reply = std::move(reply);
      wait->done.notify_all();
    });
  });
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ACTION_TIMEOUT_MS);
  // Blocking on the condition variable here would deadlock: the posted action only runs once this
  // thread dispatches its messages, so the thread pumps them itself.
  if (GetCurrentThreadId() == apartment) {
    bool quit = false;
    for (;;) {
      {
        std::lock_guard lock(wait->mutex);
        if (wait->reply) break;
      }
      if (std::chrono::steady_clock::now() > deadline) break;
      MSG message;
      if (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        // A WM_QUIT removed while pumping is remembered and posted again after the wait, so the
        // host's own loop still sees it; the loop keeps waiting for the reply.
        if (message.message == WM_QUIT) {
          quit = true;
          continue;
        }
        TranslateMessage(&message);
        DispatchMessageW(&message);
      } else {
        // With nothing queued, sleeps until a message arrives or 50 ms pass, then checks the reply
        // and the deadline again.
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
      }
    }
    if (quit) PostQuitMessage(0);
  } else {
    std::unique_lock lock(wait->mutex);
    // The predicate covers spurious wakeups and a reply that was stored before this wait began.
    wait->done.wait_until(lock, deadline, [&] { return wait->reply.has_value(); });
  }
  std::lock_guard lock(wait->mutex);
  // On a timeout the action may still run later; its reply then lands in the shared Wait and is
  // dropped.
  if (!wait->reply)
    return failure("timed out after " + std::to_string(ACTION_TIMEOUT_MS / 1000) +
                   " s waiting for the host to finish handling " + std::string(op) +
                   " (is its message loop running? a deferral not completed?)");
  // Adds "ok": true to the action's own fields, so actions never set "ok" themselves.
  return success(std::move(*wait->reply));
}

WebView* live_webview() {
  Lock lock(state().mutex);
  WebView* webview = state().webview;
  // A webview whose controller is closed counts as none. The pointer is handed back after the lock
  // is released.
  return webview && !webview->controller->closed ? webview : nullptr;
}

// The Content-Type of a response's header lines, or empty.
std::string content_type(const std::string& headers) {
  std::string type;
  // Every line is scanned, so a later Content-Type line overrides an earlier one; "X:
  // y\r\ncontent-TYPE:  text/html" gives "text/html".
  for (std::size_t at = 0; at < headers.size();) {
    auto end = headers.find('\n', at);
    // When no newline follows, npos as the length takes the rest of the text.
    std::string line = headers.substr(at, end == std::string::npos ? end : end - at);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    auto colon = line.find(':');
    // For a line without a colon the whole line becomes the name, and the colon check below skips
    // it.
    std::string name = line.substr(0, colon);
    for (auto& c : name) c = char(std::tolower(static_cast<unsigned char>(c)));
    if (colon != std::string::npos && name == "content-type") {
      type = line.substr(colon + 1);
      // Only leading spaces are stripped; tabs and trailing spaces stay in the value.
      type.erase(0, type.find_first_not_of(' '));
    }
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return type;
}

// ---------------------------------------------------------------- acting as the page

json::Object post_message(const Call& call) {
  const json::Object& request = call.request;
  WebView* webview = call.webview;
  auto* args = make<MessageArgs>(Kind::message_args);
  {
    Lock lock(state().mutex);
    // The message's source starts as the webview's current source, and a "source" string in the
    // request replaces it.
    args->source = webview->source;
  }
  if (auto source = member(request, "source"); source && source->as_string())
    args->source = widen(*source->as_string());
  // "string" wins over "message": {"string":"hi"} gives text hi and json "\"hi\"". A "message" may
  // be any JSON value, and text is set only when it is a string.
  if (auto text = member(request, "string"); text && text->as_string()) {
    args->text = widen(*text->as_string());
    args->json = widen(json::write_compact(*text));
  } else if (auto message = member(request, "message")) {
    args->json = widen(json::write_compact(*message));
    if (message->as_string()) args->text = widen(*message->as_string());
  } else {
    // With neither member given, the call fails without posting anything.
    return failure("post needs a message or a string");
  }
  return run_action(call.op, [webview, args](Reply reply) {
    json::Object out;
    bool enabled;
    {
      Lock lock(state().mutex);
      // The setting is read when the action runs on the apartment thread, not when the request
      // arrives; when it is off, nothing is raised and handlers is 0.
      enabled = webview->settings->values[WEB_MESSAGE_SETTING];
    }
    out["handlers"] =
        json::Value(std::int64_t(enabled ? raise(webview, event::web_message_received, args) : 0));
    reply(std::move(out));
  });
}

json::Object navigate_page(const Call& call) {
  const json::Object& request = call.request;
  WebView* webview = call.webview;
  std::wstring uri = widen(text_field(request, "uri"));
  // userInitiated counts as true when it is absent or not a boolean.
  bool user = flag_field(request, "userInitiated", true);
  return run_action(call.op, [webview, uri, user](Reply reply) {
    // The reply is sent from navigate's completion callback, so run_action waits until the
    // navigation ends or is cancelled, not just until it starts.
    navigate(webview, uri, user, [reply](bool cancelled, json::Array loaded) {
      json::Object out;
      out["cancelled"] = json::Value(cancelled);
      out["loaded"] = json::Value(std::move(loaded));
      reply(std::move(out));
    });
  });
}

json::Object navigate_frame(const Call& call) {
  const json::Object& request = call.request;
  WebView* webview = call.webview;
  std::wstring uri = widen(text_field(request, "uri"));
  return run_action(call.op, [webview, uri](Reply reply) {
    auto* args = make<NavigationStartingArgs>(Kind::navigation_starting_args);
    args->uri = uri;
    {
      Lock lock(state().mutex);
      // Each frame navigation takes a fresh id from the shared counter, under the lock.
      args->navigation = state().next_navigation++;
    }
    json::Object out;
    out["handlers"] = json::Value(
        std::int64_t(raise(webview, event::frame_navigation_starting, args, narrow(uri))));
    // Reports whether a handler set cancel on args while raise ran; the reply is sent straight
    // after raise.
    out["cancelled"] = json::Value(bool(args->cancel));
    reply(std::move(out));
  });
}

json::Object open_new_window(const Call& call) {
  const json::Object& request = call.request;
  WebView* webview = call.webview;
  std::wstring uri = widen(text_field(request, "uri"));
  bool user = flag_field(request, "userInitiated", true);
  return run_action(call.op, [webview, uri, user](Reply reply) {
    auto* args = make<NewWindowArgs>(Kind::new_window_args);
    args->uri = uri;
    args->user = user;
    raise(webview, event::new_window_requested, args, narrow(uri));
    // The answer waits until every deferral taken on args is complete, so handlers that finish
    // later are still counted.
    after_deferrals(args->deferrable, [args, reply] {
      json::Object out;
      out["handled"] = json::Value(bool(args->handled));
      out["newWindow"] = json::Value(args->new_window != nullptr);
      // True exactly when no handler marked the request handled and none supplied a new window.
      out["popup"] = json::Value(!args->handled && !args->new_window);
      reply(std::move(out));
    });
  });
}

json::Object request_resource(const Call& call) {
  const json::Object& request = call.request;
  WebView* webview = call.webview;
  std::wstring uri = widen(text_field(request, "uri"));
  // context defaults to 0 and method to GET.
  int context = int(number_field(request, "context", 0));
  std::wstring method = widen(text_field(request, "method", "GET"));
  return run_action(call.op, [webview, uri, method, context](Reply reply) {
    load_resource(webview, uri, method, context, [reply](Outcome outcome) {
      json::Object out;
      out["filtered"] = json::Value(outcome.filtered);
      if (!outcome.responded) {
        // When nothing responded, "response" is JSON null rather than being left out.
        out["response"] = json::Value();
      } else {
        json::Object response;
        response["status"] = json::Value(std::int64_t(outcome.status));
        response["reason"] = json::Value(narrow(outcome.reason));
        response["headers"] = json::Value(narrow(outcome.headers));
        response["contentType"] = json::Value(content_type(narrow(outcome.headers)));
        // The body is sent as base64 so that binary content survives inside the JSON text.
        response["content"] = json::Value(base64(outcome.content));
        out["response"] = json::Value(std::move(response));
      }
      reply(std::move(out));
    });
  });
}

json::Object fail_process(const Call& call) {
  const json::Object& request = call.request;
  WebView* webview = call.webview;
  // kind defaults to 0, which falls in the set that marks the page gone.
  int kind = int(number_field(request, "kind", 0));
  return run_action(call.op, [webview, kind](Reply reply) {
    auto* args = make<ProcessFailedArgs>(Kind::process_failed_args);
    args->failure = kind;
    // The browser's, the page's or a frame's process: the document goes with it.
    if (kind == 0 || kind == 1 || kind == 3) {
      Lock lock(state().mutex);
      // While page_gone is set, read_state reports the controller's document as 0.
      webview->page_gone = true;
    }
    json::Object out;
    out["handlers"] = json::Value(std::int64_t(raise(webview, event::process_failed, args)));
    reply(std::move(out));
  });
}

// The menu the runtime would show on a right click: in a text field or on the
// page, as Chromium builds them; "separator" names a separator.
std::vector<std::string> default_menu(bool editable) {
  if (editable)
    return {"emoji",
            "separator",
            "undo",
            "redo",
            "separator",
            "cut",
            "copy",
            "paste",
            "pasteAndMatchStyle",
            "selectAll",
            "separator",
            "spellCheck",
            "writingDirection",
            "separator",
            "inspectElement"};
  return {"back",  "forward", "reload",     "separator", "saveAs",
          "print", "share",   "webCapture", "separator", "inspectElement"};
}

json::Object show_context_menu(const Call& call) {
  const json::Object& request = call.request;
  WebView* webview = call.webview;
  bool editable = flag_field(request, "editable", false);
  std::vector<std::string> names;
  // An "items" array replaces the default menu. Entries that are not strings are skipped, so an
  // empty array gives an empty menu.
  if (auto listed = member(request, "items"); listed && listed->as_array()) {
    for (const auto& name : *listed->as_array())
      if (name.as_string()) names.push_back(*name.as_string());
  } else {
    names = default_menu(editable);
  }
  return run_action(call.op, [webview, editable, names](Reply reply) {
    bool menus;
    std::wstring page;
    {
      Lock lock(state().mutex);
      menus = webview->settings->values[DEFAULT_CONTEXT_MENUS_SETTING];
      page = webview->source;
    }
    json::Object out;
    // With the default menus off the runtime shows none and raises nothing.
    if (!menus) {
      out["handlers"] = json::Value(std::int64_t(0));
      out["handled"] = json::Value(false);
      out["shown"] = json::Value(json::Array{});
      return reply(std::move(out));
    }
    auto* args = make<ContextMenuArgs>(Kind::context_menu_args);
    args->target = make<ContextMenuTarget>(Kind::context_menu_target);
    args->target->editable = editable;
    args->target->page = page;
    args->items = make<ContextMenuItems>(Kind::context_menu_items);
    // Command ids run consecutively from 50100 in list order, separators included; the default
    // page menu therefore spans 50100 (back) to 50109 (inspectElement).
    int command = 50100;
    for (const auto& name : names) {
      auto* item = make<ContextMenuItem>(Kind::context_menu_item);
      item->name = widen(name);
      item->item_kind = name == "separator" ? 3 : 0;
      item->command = command++;
      args->items->items.push_back(item);
    }
    int handlers =
        raise(webview, event::context_menu_requested, args, editable ? "editable" : "page");
    after_deferrals(args->deferrable, [args, handlers, reply] {
      json::Object out;
      out["handlers"] = json::Value(std::int64_t(handlers));
      out["handled"] = json::Value(bool(args->handled));
      json::Array shown;
      // A handled menu shows nothing. Otherwise the names are read after deferrals complete, so
      // changes handlers made to the item list appear in "shown".
      if (!args->handled)
        for (const auto* item : args->items->items)
          shown.push_back(json::Value(narrow(item->name)));
      out["shown"] = json::Value(std::move(shown));
      reply(std::move(out));
    });
  });
}

// ---------------------------------------------------------------- reading what the host did

json::Value strings(const std::vector<std::string>& list) {
  json::Array out;
  for (const auto& item : list) out.push_back(json::Value(item));
  return out;
}

json::Object read_state(const Call&) {
  // The whole snapshot is taken under one lock, so its fields agree with each other.
  Lock lock(state().mutex);
  auto& s = state();
  json::Object out;
  out["created"] = json::Value(s.created);
  out["checkRunningInstance"] = json::Value(s.check_running);
  out["runtimeType"] = json::Value(std::int64_t(s.runtime_type));
  out["userDataFolder"] = json::Value(s.data_folder);
  out["options"] = s.options;
  json::Object settings;
  if (s.webview) {
    // Exactly nine settings are copied by index from SETTING_NAMES.
    for (std::size_t i = 0; i < 9; ++i)
      settings[SETTING_NAMES[i]] = json::Value(bool(s.webview->settings->values[i]));
    settings["AreBrowserAcceleratorKeysEnabled"] =
        json::Value(bool(s.webview->settings->accelerator_keys));
    out["nonClientRegionSupport"] = json::Value(bool(s.webview->settings->non_client_region));
  }
  out["settings"] = json::Value(std::move(settings));
  std::vector<std::string> scripts;
  for (const auto& script : s.scripts) scripts.push_back(narrow(script.text));
  out["scripts"] = strings(scripts);
  out["executed"] = strings(s.executed);
  json::Array filters;
  for (const auto& filter : s.filters) {
    json::Object entry;
    entry["uri"] = json::Value(narrow(filter.uri));
    entry["context"] = json::Value(std::int64_t(filter.context));
    filters.emplace_back(std::move(entry));
  }
  out["filters"] = json::Value(std::move(filters));
  // Window and document fields appear only once a controller exists; before that, keys such as
  // "bounds" are absent.
  if (Controller* c = s.controller) {
    out["parentWindow"] = json::Value(std::int64_t(reinterpret_cast<std::intptr_t>(c->parent)));
    json::Object bounds;
    bounds["left"] = json::Value(std::int64_t(c->bounds.left));
    bounds["top"] = json::Value(std::int64_t(c->bounds.top));
    bounds["right"] = json::Value(std::int64_t(c->bounds.right));
    bounds["bottom"] = json::Value(std::int64_t(c->bounds.bottom));
    out["bounds"] = json::Value(std::move(bounds));
    out["visible"] = json::Value(bool(c->visible));
    out["closed"] = json::Value(c->closed);
    out["source"] = json::Value(narrow(c->webview->source));
    // Reports 0 after a failure with kind 0, 1 or 3 has marked the page gone.
    out["document"] = json::Value(std::uint64_t(c->webview->page_gone ? 0 : c->webview->document));
  }
  out["navigations"] = json::Value(s.navigations);
  out["reloads"] = json::Value(std::int64_t(s.reloads));
  return success(std::move(out));
}

json::Object read_log(const Call& call) {
  const json::Object& request = call.request;
  // Negative values clamp to 0, and a since past the end gives an empty list.
  auto since = std::size_t(std::max<std::int64_t>(0, number_field(request, "since", 0)));
  Lock lock(state().mutex);
  json::Array calls;
  for (std::size_t i = since; i < state().log.size(); ++i) calls.push_back(state().log[i]);
  json::Object out;
  out["calls"] = json::Value(std::move(calls));
  // Passing "next" back as since on the next call returns only newer entries. After a reset the
  // log shrinks, and a stale since returns nothing.
  out["next"] = json::Value(std::int64_t(state().log.size()));
  return success(std::move(out));
}

json::Object read_messages(const Call& call) {
  const json::Object& request = call.request;
  auto since = std::size_t(std::max<std::int64_t>(0, number_field(request, "since", 0)));
  auto wait_ms = number_field(request, "wait_ms", 0);
  Lock lock(state().mutex);
  // Waits up to wait_ms for a message beyond since, waking on state().changed; with 0 or a
  // negative value it checks once and returns.
  state().changed.wait_for(lock, std::chrono::milliseconds(wait_ms),
                           [&] { return state().messages.size() > since; });
  json::Array messages;
  for (std::size_t i = since; i < state().messages.size(); ++i) {
    json::Object entry;
    entry["kind"] = json::Value(state().messages[i].kind);
    entry["text"] = json::Value(state().messages[i].text);
    entry["document"] = json::Value(std::uint64_t(state().messages[i].document));
    messages.emplace_back(std::move(entry));
  }
  json::Object out;
  out["messages"] = json::Value(std::move(messages));
  out["next"] = json::Value(std::int64_t(state().messages.size()));
  return success(std::move(out));
}

json::Object read_errors(const Call&) {
  Lock lock(state().mutex);
  json::Object out;
  out["errors"] = strings(state().errors);
  return success(std::move(out));
}

json::Object read_objects(const Call&) {
  Lock lock(state().mutex);
  json::Array live;
  for (const Object* object : state().objects) {
    // Objects whose reference count has reached zero or below are left out.
    if (object->refs <= 0) continue;
    json::Object entry;
    entry["id"] = json::Value(std::uint64_t(object->id));
    entry["type"] = json::Value(interface_of(object->kind).name);
    entry["refs"] = json::Value(std::int64_t(object->refs));
    live.emplace_back(std::move(entry));
  }
  json::Object out;
  out["live"] = json::Value(std::move(live));
  return success(std::move(out));
}

json::Object reset_records(const Call&) {
  // Clears the records only; settings, scripts, filters, objects and last_reply stay as they are.
  Lock lock(state().mutex);
  state().log.clear();
  state().errors.clear();
  state().messages.clear();
  state().navigations.clear();
  state().executed.clear();
  state().reloads = 0;
  return success();
}

HWND parent_window() {
  Lock lock(state().mutex);
  return state().controller ? state().controller->parent : nullptr;
}

json::Object send_window_message(const Call& call) {
  const json::Object& request = call.request;
  DWORD_PTR result = 0;
  // Numbers from the request are narrowed to UINT, WPARAM and LPARAM; the reply carries the window
  // procedure's return value.
  if (!SendMessageTimeoutW(call.window, UINT(number_field(request, "msg", 0)),
                           WPARAM(number_field(request, "wparam", 0)),
                           LPARAM(number_field(request, "lparam", 0)), SMTO_NORMAL, 30000, &result))
    return failure("the window did not answer the message within 30 s");
  json::Object out;
  out["result"] = json::Value(std::int64_t(result));
  return success(std::move(out));
}

json::Object read_window(const Call& call) {
  HWND hwnd = call.window;
  json::Object out;
  RECT rect{};
  // For a destroyed window, exists is false and GetWindowRect leaves rect zeroed, so position and
  // size read as 0.
  out["exists"] = json::Value(bool(IsWindow(hwnd)));
  out["visible"] = json::Value(bool(IsWindowVisible(hwnd)));
  out["iconic"] = json::Value(bool(IsIconic(hwnd)));
  out["zoomed"] = json::Value(bool(IsZoomed(hwnd)));
  GetWindowRect(hwnd, &rect);
  out["x"] = json::Value(std::int64_t(rect.left));
  out["y"] = json::Value(std::int64_t(rect.top));
  out["width"] = json::Value(std::int64_t(rect.right - rect.left));
  out["height"] = json::Value(std::int64_t(rect.bottom - rect.top));
  return success(std::move(out));
}

// ---------------------------------------------------------------- the operations

enum class Needs { nothing, webview, window };

struct Op {
  // Looked up by exact, case-sensitive match against the request's "op".
  std::string_view name;
  // Tells run_op which pointer to find for the call before running it.
  Needs needs;
  json::Object (*run)(const Call&);
};

// Page operations run on the apartment thread and wait for the outcome; the
// others read and may come from any thread.
constexpr Op OPS[] = {
    {"post", Needs::webview, &post_message},
    {"navigate", Needs::webview, &navigate_page},
    {"frame_navigate", Needs::webview, &navigate_frame},
    {"new_window", Needs::webview, &open_new_window},
    {"request", Needs::webview, &request_resource},
    {"process_failed", Needs::webview, &fail_process},
    {"context_menu", Needs::webview, &show_context_menu},
    {"state", Needs::nothing, &read_state},
    {"log", Needs::nothing, &read_log},
    {"messages", Needs::nothing, &read_messages},
    {"errors", Needs::nothing, &read_errors},
    {"objects", Needs::nothing, &read_objects},
    {"reset", Needs::nothing, &reset_records},
    {"window", Needs::window, &read_window},
    {"send_message", Needs::window, &send_window_message},
};

json::Object run_op(const std::string& op, const json::Object& request) {
  // A linear search of the table; an absent or non-string "op" becomes an empty name and so gets
  // "unknown op".
  auto found = std::find_if(std::begin(OPS), std::end(OPS),
                            [&](const Op& entry) { return entry.name == op; });
  if (found == std::end(OPS)) return failure("unknown op " + op);
  Call call{found->name, request};
  if (found->needs == Needs::webview) {
    call.webview = live_webview();
    if (!call.webview) return failure("there is no open webview to act in");
  } else if (found->needs == Needs::window) {
    call.window = parent_window();
    if (!call.window) return failure("no controller has a parent window yet");
  }
  return found->run(call);
}

std::string handle(std::string_view text) {
  auto parsed = json::parse(text);
  json::Object reply;
  if (!parsed || !parsed->as_object()) {
    // A parse failure reports the parser's own message; valid JSON that is not an object reports
    // "not an object".
    reply = failure("a request is one JSON object: " +
                    (parsed ? std::string("not an object") : parsed.error()));
  } else {
    const auto& request = *parsed->as_object();
    std::string op = text_field(request, "op");
    // Returns the stored text as it is, without running anything or replacing it, so repeated
    // last_reply requests give the same answer.
    if (op == "last_reply") {
      Lock lock(state().mutex);
      return state().last_reply;
    }
    reply = run_op(op, request);
  }
  // Every other reply is stored, including failures and malformed requests.
  std::string out = json::write_compact(json::Value(std::move(reply)));
  Lock lock(state().mutex);
  state().last_reply = out;
  return out;
}

}  // namespace

// The TCP channel: one connection at a time, one request per line.
void serve(std::wstring announce) {
  WSADATA data;
  if (WSAStartup(MAKEWORD(2, 2), &data) != 0) return record_error("WSAStartup failed");
  SOCKET listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system choose a free port, and getsockname then reads back the one it chose.
  address.sin_port = 0;
  int size = sizeof address;
  if (listener == INVALID_SOCKET ||
      bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(listener, 4) != 0 ||
      getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size) != 0)
    return record_error("the control channel could not listen on 127.0.0.1");
  std::string line = "127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "\n";
  HANDLE file = CreateFileW(announce.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  DWORD written = 0;
  // A failed announce is recorded, but the listener keeps serving.
  if (file == INVALID_HANDLE_VALUE ||
      !WriteFile(file, line.data(), DWORD(line.size()), &written, nullptr))
    record_error("the control channel could not write its address to " + narrow(announce));
  if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
  // Only one connection is served at a time: the next accept happens after the current peer
  // disconnects or fails.
  for (;;) {
    SOCKET peer = accept(listener, nullptr, nullptr);
    if (peer == INVALID_SOCKET) continue;
    std::string pending;
    char buffer[4096];
    for (;;) {
      int got = recv(peer, buffer, sizeof buffer, 0);
      if (got <= 0) break;
      pending.append(buffer, std::size_t(got));
      // Requests end at '\n'. A partial line waits in pending for more data, a '\r' before the
      // newline stays in the request, and text left unterminated when the peer closes is dropped.
      for (auto end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
        std::string request = pending.substr(0, end);
        pending.erase(0, end + 1);
        std::string reply = handle(request) + "\n";
        // Loops over partial sends; if a send fails, the rest of that reply is abandoned.
        for (std::size_t sent = 0; sent < reply.size();) {
          int n = send(peer, reply.data() + sent, int(reply.size() - sent), 0);
          if (n <= 0) break;
          sent += std::size_t(n);
        }
      }
    }
    closesocket(peer);
  }
}

}  // namespace fake

using namespace fake;

extern "C" __declspec(dllexport) size_t
    fake_webview2_call(const char* request, char* reply, size_t capacity) {
  // A null request is treated as empty text, which fails to parse and gets a failure reply.
  std::string out = handle(request ? request : "");
  // The reply is copied only when it fits together with its NUL. The full length is returned
  // either way, so a caller whose buffer is too small can ask for "last_reply" with a larger one
  // instead of running the request again.
  if (out.size() < capacity) {
    out.copy(reply, out.size());
    reply[out.size()] = '\0';
  }
  return out.size();
}
