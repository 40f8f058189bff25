#pragma once

// What the WebView2 suites share: the fake runtime's control entry, calls into
// COM objects by vtable slot, host-side handler objects, a message pump that
// waits for a condition with a wide margin and a wait that leaves the messages alone.

#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "fake_webview2_control.h"
#include "records/json_value.hpp"

namespace qn::wv2test {

// The fake's DLL inside its ready runtime tree.
inline std::wstring fake_dll_in_tree() {
  std::string path = std::string(FAKE_WEBVIEW2_RUNTIME_ROOT) + "/" + FAKE_WEBVIEW2_VERSION +
                     "/EBWebView/x64/EmbeddedBrowserWebView.dll";
  std::wstring out;
  for (char c : path) out += c == '/' ? L'\\' : wchar_t(c);
  return out;
}

// One request of the fake's control protocol; the reply parsed. `module`: a
// copy of the fake loaded from a path of its own (else the one loaded by name).
inline json::Value control(std::string_view request, HMODULE module = nullptr) {
  if (!module) module = GetModuleHandleW(FAKE_WEBVIEW2_DLL_NAME);
  if (!module) return json::Value("the fake runtime is not loaded");
  auto call = reinterpret_cast<fake_webview2_call_fn>(
      reinterpret_cast<void (*)()>(GetProcAddress(module, FAKE_WEBVIEW2_CALL_EXPORT)));
  std::string text(request);
  std::string reply(4096, '\0');
  std::size_t size = call(text.c_str(), reply.data(), reply.size());
  if (size >= reply.size()) {
    reply.assign(size + 1, '\0');
    size = call("{\"op\":\"last_reply\"}", reply.data(), reply.size());
  }
  reply.resize(size);
  auto parsed = json::parse(reply);
  return parsed ? *parsed : json::Value(parsed.error());
}

inline const json::Value& at(const json::Value& value, std::string_view name) {
  static const json::Value missing;
  const json::Object* object = value.as_object();
  if (!object) return missing;
  auto found = object->find(name);
  return found == object->end() ? missing : found->second;
}

inline std::string text(const json::Value& value) {
  return value.as_string() ? *value.as_string() : json::write_compact(value);
}

inline bool flag(const json::Value& value) {
  return value.as_bool() && *value.as_bool();
}

inline std::int64_t number(const json::Value& value) {
  if (auto* i = std::get_if<std::int64_t>(&value.data)) return *i;
  if (auto* u = std::get_if<std::uint64_t>(&value.data)) return std::int64_t(*u);
  return -1;
}

inline std::size_t count(const json::Value& value) {
  return value.as_array() ? value.as_array()->size() : 0;
}

// The texts the fake recorded as errors, one a line (empty when none).
inline std::string fake_errors(HMODULE module = nullptr) {
  std::string out;
  const json::Value errors = at(control(R"({"op":"errors"})", module), "errors");
  if (errors.as_array())
    for (const auto& error : *errors.as_array()) out += text(error) + "\n";
  return out;
}

inline std::string base64_decode(std::string_view text) {
  auto digit = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    return c == '+' ? 62 : c == '/' ? 63 : -1;
  };
  std::string out;
  unsigned bits = 0;
  int have = 0;
  for (char c : text) {
    int d = digit(c);
    if (d < 0) continue;
    bits = bits << 6 | unsigned(d);
    if ((have += 6) >= 8) {
      have -= 8;
      out += char(bits >> have & 0xFF);
    }
  }
  return out;
}

// Calls slot `slot` of a COM object's vtable.
template <class... Args>
HRESULT call_slot(void* object, int slot, Args... args) {
  using Method = HRESULT(STDMETHODCALLTYPE*)(void*, Args...);
  auto* table = *static_cast<void (***)()>(object);
  return reinterpret_cast<Method>(table[slot])(object, args...);
}

inline ULONG release(void* object) {
  using Method = ULONG(STDMETHODCALLTYPE*)(void*);
  auto* table = *static_cast<void (***)()>(object);
  return reinterpret_cast<Method>(table[2])(object);
}

inline ULONG add_ref(void* object) {
  using Method = ULONG(STDMETHODCALLTYPE*)(void*);
  auto* table = *static_cast<void (***)()>(object);
  return reinterpret_cast<Method>(table[1])(object);
}

// A host-side handler: slot 3 is Invoke(this, A, B). Heap-allocated with one
// reference, freed at its last release; `released` tells a test it was freed.
template <class A, class B>
struct Handler {
  using Fn = std::function<HRESULT(A, B)>;
  static Handler* make(Fn fn, bool* released = nullptr) {
    auto* handler = new Handler;
    handler->fn = std::move(fn);
    handler->released = released;
    return handler;
  }
  static HRESULT STDMETHODCALLTYPE query(Handler* self, REFIID, void** out) {
    *out = self;
    ++self->refs;
    return S_OK;
  }
  static ULONG STDMETHODCALLTYPE addref(Handler* self) { return ULONG(++self->refs); }
  static ULONG STDMETHODCALLTYPE drop(Handler* self) {
    long left = --self->refs;
    if (left == 0) {
      if (self->released) *self->released = true;
      delete self;
    }
    return ULONG(left);
  }
  static HRESULT STDMETHODCALLTYPE invoke(Handler* self, A a, B b) { return self->fn(a, b); }

  const void* vtbl = table();
  long refs = 1;
  Fn fn;
  bool* released = nullptr;

 private:
  static const void* table() {
    static void (*const slots[])() = {
        reinterpret_cast<void (*)()>(&query), reinterpret_cast<void (*)()>(&addref),
        reinterpret_cast<void (*)()>(&drop), reinterpret_cast<void (*)()>(&invoke)};
    return slots;
  }
};

using EventHandler = Handler<void*, void*>;
using CompletedHandler = Handler<HRESULT, void*>;

// How long a wait for the host or the fake may take before it counts as hung:
// wide enough for a machine ten times slower than a busy one.
constexpr int WAIT_SECONDS = 120;

// A message-only window of class `class_name`, or null with the error in
// `error`. Wine makes a process's first window only once its desktop process
// answers, which a busy machine can delay. And each thread keeps the desktop's
// windows as it first learns them: a thread that asked while the desktop
// process had made the desktop window but not yet the parent of message-only
// windows can make no message-only window at all (CreateWindowExW fails without
// an error code of its own). Setting the thread's desktop again drops what it
// learnt, so the next try asks afresh.
inline HWND message_only_window(const wchar_t* class_name, std::string* error = nullptr) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(WAIT_SECONDS);
  for (;;) {
    SetLastError(0);
    HWND hwnd =
        CreateWindowExW(0, class_name, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    if (hwnd) return hwnd;
    DWORD code = GetLastError();
    if (std::chrono::steady_clock::now() > deadline) {
      if (error)
        *error = "no message-only window within " + std::to_string(WAIT_SECONDS) + " s (" +
                 (code ? "error " + std::to_string(code) : std::string("no error code")) + ")";
      return nullptr;
    }
    SetThreadDesktop(GetThreadDesktop(GetCurrentThreadId()));
    Sleep(100);
  }
}

// Runs the thread's messages until `done` holds, for at most `seconds`.
inline bool pump_until(const std::function<bool()>& done, int seconds = WAIT_SECONDS) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
    if (!done()) MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
  }
  return true;
}

// Checks `done` every 10 ms until it holds, for at most a minute (Wine on a busy machine),
// without running this thread's messages: for a window whose own thread runs them.
template <class F>
bool wait_until(F done) {
  for (int i = 0; i < 6000; ++i, Sleep(10))
    if (done()) return true;
  return false;
}

// Runs `task` later from this thread's message loop (a host answering later).
inline void post_task(std::function<void()> task) {
  static HWND window = [] {
    WNDCLASSW window_class{};
    window_class.lpszClassName = L"Wv2TestTasks";
    window_class.lpfnWndProc = [](HWND hwnd, UINT message, WPARAM wparam,
                                  LPARAM lparam) -> LRESULT {
      if (message != WM_APP) return DefWindowProcW(hwnd, message, wparam, lparam);
      std::unique_ptr<std::function<void()>> run(reinterpret_cast<std::function<void()>*>(lparam));
      (*run)();
      return 0;
    };
    RegisterClassW(&window_class);
    return message_only_window(L"Wv2TestTasks");
  }();
  PostMessageW(window, WM_APP, 0,
               reinterpret_cast<LPARAM>(new std::function<void()>(std::move(task))));
}

inline GUID guid(const wchar_t* braced) {
  GUID out{};
  CLSIDFromString(braced, &out);
  return out;
}

// A message-only window: a parent for the controller without a display.
inline HWND message_window() {
  return message_only_window(L"STATIC");
}

}  // namespace qn::wv2test
