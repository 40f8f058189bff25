// The fake WebView2 runtime's core: texts, the one State, the apartment
// thread's task queue, IUnknown with its checks, and the vtables filled from
// each object's own table (README.md).

#include <windows.h>

#include <array>
#include <chrono>
#include <memory>
#include <utility>

#include "fake_runtime.hpp"
#include "fake_webview2_control.h"

namespace fake {

// ---------------------------------------------------------------- texts

std::string narrow(std::wstring_view text) {
  // An empty view returns early because a zero length cannot be measured. Otherwise the first call
  // measures the UTF-8 size and the second fills a string of exactly that size. A conversion that
  // fails measures 0 and so yields an empty string.
  if (text.empty()) return {};
  int size =
      WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0, nullptr, nullptr);
  std::string out(std::size_t(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), out.data(), size, nullptr,
                      nullptr);
  return out;
}

// A null pointer reads as an empty string, so host arguments that may be null can be narrowed
// directly.
std::string narrow(const wchar_t* text) {
  return text ? narrow(std::wstring_view(text)) : std::string();
}

std::wstring widen(std::string_view text) {
  // This is the same two-pass measure-then-fill conversion as narrow, in the other direction.
  if (text.empty()) return {};
  int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0);
  std::wstring out(std::size_t(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), out.data(), size);
  return out;
}

wchar_t* co_string(std::wstring_view text) {
  // The allocation has room for the terminator that copy does not write. It returns null when
  // CoTaskMemAlloc fails.
  auto* out = static_cast<wchar_t*>(CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
  if (!out) return nullptr;
  text.copy(out, text.size());
  out[text.size()] = L'\0';
  return out;
}
std::string env_text(const char* name) {
  char buffer[1024];
  // GetEnvironmentVariableA returns 0 for an unset name and the needed size, which is at least the
  // buffer's, when the value does not fit. Both cases give an empty string, so a value of 1024
  // characters or more reads as unset.
  DWORD size = GetEnvironmentVariableA(name, buffer, sizeof buffer);
  return size && size < sizeof buffer ? std::string(buffer, size) : std::string();
}

// ---------------------------------------------------------------- state

State& state() {
  // The State is allocated on first use and never deleted, so it outlives static destruction. The
  // function-local static makes that first construction happen once even if threads race.
  static State* instance = new State;
  return *instance;
}

// The caller must already hold state().mutex. record_error is the variant that takes the lock
// itself.
void error_locked(std::string text) {
  state().errors.push_back(std::move(text));
}

void record_error(std::string text) {
  Lock lock(state().mutex);
  error_locked(std::move(text));
}

// Each log record is a JSON object with a "call" text and an "arg" text.
json::Value log_entry(std::string call, std::string_view arg) {
  json::Object entry;
  entry["call"] = json::Value(std::move(call));
  entry["arg"] = json::Value(arg);
  return entry;
}

void log_call(std::string call, std::string_view arg) {
  Lock lock(state().mutex);
  state().log.push_back(log_entry(std::move(call), arg));
}

// This joins the kind's table name with the id that make assigned. For example, an object with id
// 3 reads as "<name> #3".
std::string describe(const Object* self) {
  return std::string(interface_of(self->kind).name) + " #" + std::to_string(self->id);
}

namespace {

// This is IUnknown's IID, which query_interface accepts for every kind.
const GUID IID_UNKNOWN = guid("00000000-0000-0000-C000-000000000046");

// Interfaces an older runtime lacks, refused when the switches name them.
bool refused(REFIID iid) {
  // Settings9 can be refused by its own switch, but only when that switch is exactly "1". It can
  // also be refused through the list below.
  if (IsEqualGUID(iid, IID_SETTINGS9) && env_text(FAKE_WEBVIEW2_ENV_NO_SETTINGS9) == "1")
    return true;
  const std::pair<const GUID*, const char*> optional[] = {
      {&IID_SETTINGS3, "Settings3"}, {&IID_SETTINGS9, "Settings9"}, {&IID_WEBVIEW11, "WebView11"}};
  // The list is wrapped in commas so only whole names match. For example, "Settings3,WebView11"
  // becomes ",Settings3,WebView11,", which contains ",Settings3," but would not contain
  // ",Settings,". The environment is read on every query, so a change takes effect on the next
  // QueryInterface.
  std::string list = "," + env_text(FAKE_WEBVIEW2_ENV_REFUSE) + ",";
  for (auto [id, name] : optional)
    if (IsEqualGUID(iid, *id) && list.find(std::string(",") + name + ",") != std::string::npos)
      return true;
  return false;
}

// ---------------------------------------------------------------- the thread

constexpr UINT WM_FAKE_TASK = WM_APP + 7;

LRESULT CALLBACK dispatcher_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_FAKE_TASK) {
    // The lparam is the heap box that post made. The unique_ptr deletes it after the task runs,
    // even if the task throws.
    std::unique_ptr<std::function<void()>> task(reinterpret_cast<std::function<void()>*>(lparam));
    (*task)();
    return 0;
  }
  return DefWindowProcW(hwnd, message, wparam, lparam);
}

}  // namespace

// Looking up the address of dispatcher_proc finds the module that holds this code, not the
// process's executable. UNCHANGED_REFCOUNT takes no reference on it.
HMODULE own_module() {
  HMODULE module = nullptr;
  GetModuleHandleExW(
      GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
      reinterpret_cast<LPCWSTR>(&dispatcher_proc), &module);
  return module;
}

namespace {

std::string win32_error_text(const char* what, DWORD code) {
  return std::string(what) + " (error " + std::to_string(code) + ")";
}

// A message-only window of the apartment thread: completions and events run
// from its message loop. Wine makes a process's first window only once its
// desktop process answers, which a busy machine can delay; and a thread that
// asked while that process was still setting up (desktop window made, the
// message-only windows' parent not yet) can make no message-only window until
// its desktop is set again. So a failure re-sets it and is retried for up to
// two minutes.
HWND make_dispatcher() {
  static const wchar_t* CLASS_NAME = L"FakeWebView2Dispatcher";
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof window_class;
  window_class.lpfnWndProc = dispatcher_proc;
  window_class.hInstance = own_module();
  window_class.lpszClassName = CLASS_NAME;
  // Another thread may have registered the class already. Any other failure is recorded, but
  // creating the window is still tried.
  if (!RegisterClassExW(&window_class) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
    record_error(win32_error_text("the fake could not register its dispatcher window class",
                                  GetLastError()));
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  for (;;) {
    // The last error is cleared so the recorded code belongs to this attempt.
    SetLastError(0);
    HWND hwnd = CreateWindowExW(0, CLASS_NAME, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                own_module(), nullptr);
    if (hwnd) return hwnd;
    DWORD code = GetLastError();
    if (std::chrono::steady_clock::now() > deadline) {
      record_error(
          win32_error_text("the fake could not make its dispatcher window within 120 s", code));
      return nullptr;
    }
    // The thread's own desktop is set again before the next try. With the 100 ms pause, that
    // allows roughly 1200 attempts before the deadline.
    SetThreadDesktop(GetThreadDesktop(GetCurrentThreadId()));
    Sleep(100);
  }
}

}  // namespace

// The dispatcher of the calling thread, made when it has none that lives: a
// window dies with its thread, whose id a later thread may get again.
HWND dispatcher_of_this_thread() {
  HWND dispatcher;
  {
    // The handle is copied under the lock, and the window checks run outside it.
    Lock lock(state().mutex);
    dispatcher = state().dispatcher;
  }
  if (dispatcher && IsWindow(dispatcher) &&
      GetWindowThreadProcessId(dispatcher, nullptr) == GetCurrentThreadId())
    return dispatcher;
  // The window is made without the lock held. Only one dispatcher is stored, so the thread that
  // calls last replaces any earlier one.
  dispatcher = make_dispatcher();
  Lock lock(state().mutex);
  state().dispatcher = dispatcher;
  return dispatcher;
}

// Runs `task` later on the apartment thread.
void post(std::function<void()> task) {
  HWND dispatcher;
  {
    Lock lock(state().mutex);
    // Tasks go to whichever dispatcher was stored last, whatever thread is posting. Before any
    // dispatcher exists, a task is dropped and an error is recorded.
    dispatcher = state().dispatcher;
  }
  if (!dispatcher)
    return record_error(
        "the fake could not post to the apartment thread: it has no dispatcher "
        "window");
  // The LPARAM carries only a pointer, so the task is boxed on the heap. Ownership passes to
  // dispatcher_proc when the post succeeds.
  auto* boxed = new std::function<void()>(std::move(task));
  if (!PostMessageW(dispatcher, WM_FAKE_TASK, 0, reinterpret_cast<LPARAM>(boxed))) {
    // The error code is read before delete so the delete cannot change it.
    DWORD code = GetLastError();
    delete boxed;
    record_error(win32_error_text("the fake could not post to the apartment thread", code));
  }
}

// ---------------------------------------------------------------- handing objects over

namespace {

template <class F>
HRESULT invoke_slot3(IUnknown* sink, F call) {
  // The sink's first pointer is its vtable. Slot 3 is Invoke, the slot after IUnknown's three.
  auto* table = *reinterpret_cast<Fn* const*>(sink);
  return call(table[3]);
}

}  // namespace

// Invoke(this, sender-or-result, args) of a handler.
HRESULT invoke_event(IUnknown* sink, void* sender, void* args) {
  using Invoke = HRESULT(STDMETHODCALLTYPE*)(IUnknown*, void*, void*);
  // Each wrapper casts slot 3 to the Invoke signature of one family of handler interfaces.
  return invoke_slot3(sink, [&](Fn f) { return reinterpret_cast<Invoke>(f)(sink, sender, args); });
}

HRESULT invoke_completed(IUnknown* sink, HRESULT result, void* object) {
  using Invoke = HRESULT(STDMETHODCALLTYPE*)(IUnknown*, HRESULT, void*);
  return invoke_slot3(sink,
                      [&](Fn f) { return reinterpret_cast<Invoke>(f)(sink, result, object); });
}

HRESULT invoke_completed_text(IUnknown* sink, HRESULT result, const wchar_t* text) {
  using Invoke = HRESULT(STDMETHODCALLTYPE*)(IUnknown*, HRESULT, const wchar_t*);
  return invoke_slot3(sink, [&](Fn f) { return reinterpret_cast<Invoke>(f)(sink, result, text); });
}

HRESULT out_text(LPWSTR* out, std::wstring_view text) {
  // A null out-parameter gets E_POINTER and nothing is allocated.
  if (!out) return E_POINTER;
  *out = co_string(text);
  return S_OK;
}

HRESULT out_bool(BOOL* out, BOOL value) {
  if (!out) return E_POINTER;
  *out = value;
  return S_OK;
}

// ---------------------------------------------------------------- IUnknown and checks

std::string guid_text(const GUID& id) {
  // StringFromGUID2 writes the braced form, which needs 39 characters with the terminator. The
  // 64-character buffer leaves room.
  wchar_t text[64] = {};
  StringFromGUID2(id, text, 64);
  return narrow(text);
}

void enter(Object* self, const char* method, std::string_view arg) {
  // The name is built before locking. The log append, the thread check and the liveness check then
  // share one lock.
  std::string call = std::string(interface_of(self->kind).name) + "." + method;
  Lock lock(state().mutex);
  state().log.push_back(log_entry(call, arg));
  if (GetCurrentThreadId() != state().apartment)
    error_locked(call + " was called on thread " + std::to_string(GetCurrentThreadId()) +
                 ", not on the thread that created the environment");
  // An object counts as alive while the host owns a reference or while it is lent to a running
  // handler. For example, event arguments with refs 0 and lent 1 pass this check.
  if (self->refs <= 0 && self->lent <= 0)
    error_locked(call + " was called on " + describe(self) + " after the host released it");
}

void unexpected_slot(Object* self, std::size_t slot) {
  const auto& kind = interface_of(self->kind);
  // This separates a slot the interface has but the fake does not serve from a slot past the
  // interface's end. For example, with 10 slots, slot 12 is reported as beyond its last slot 9.
  if (slot < kind.slots)
    record_error("slot " + std::to_string(slot) + " of " + describe(self) +
                 " was called; the fake does not expect it");
  else
    record_error("slot " + std::to_string(slot) + " of " + describe(self) +
                 " was called, beyond its last slot " + std::to_string(kind.slots - 1));
}

namespace {

void check_thread(Object* self, const char* what) {
  // The caller must hold state().mutex, because this calls error_locked.
  if (GetCurrentThreadId() != state().apartment)
    error_locked(describe(self) + " " + what + " on thread " +
                 std::to_string(GetCurrentThreadId()) +
                 ", not on the thread that created the environment");
}

}  // namespace

HRESULT STDMETHODCALLTYPE query_interface(Object* self, REFIID iid, void** out) {
  if (!out) return E_POINTER;
  // Whether the IID is known is decided before locking, because refused reads the environment.
  bool known = IsEqualGUID(iid, IID_UNKNOWN);
  for (const auto& id : interface_of(self->kind).iids) known = known || IsEqualGUID(iid, id);
  if (known && refused(iid)) known = false;
  Lock lock(state().mutex);
  check_thread(self, "QueryInterface");
  // Only refusals are logged, with the IID's text. An accepted query returns the same object for
  // each of its kind's IIDs, because one vtable serves every version.
  if (!known) {
    *out = nullptr;
    state().log.push_back(
        log_entry(std::string(interface_of(self->kind).name) + ".QueryInterface", guid_text(iid)));
    return E_NOINTERFACE;
  }
  ++self->refs;
  *out = self;
  return S_OK;
}

ULONG STDMETHODCALLTYPE add_ref(Object* self) {
  Lock lock(state().mutex);
  check_thread(self, "AddRef");
  return ULONG(++self->refs);
}

ULONG STDMETHODCALLTYPE release(Object* self) {
  Response* unused_response = nullptr;
  ULONG left;
  {
    Lock lock(state().mutex);
    check_thread(self, "Release");
    // A release at 0 is recorded and returns 0, so refs never goes negative.
    if (self->refs <= 0) {
      error_locked(describe(self) + " was released once more than the host referenced it");
      return 0;
    }
    left = ULONG(--self->refs);
    // A response whose last host reference goes away while it was neither in use nor finished has
    // its stream dropped.
    if (left == 0 && self->kind == Kind::response) {
      auto* response = static_cast<Response*>(self);
      if (!response->in_use && !response->finished) unused_response = response;
    }
  }
  // drop_stream runs only after the lock is released, keeping the rule that no host code runs
  // under it.
  if (unused_response) drop_stream(unused_response);
  return left;
}

// ---------------------------------------------------------------- vtables

namespace {

template <std::size_t Slot>
HRESULT STDMETHODCALLTYPE unexpected(Object* self) {
  unexpected_slot(self, Slot);
  return E_NOTIMPL;
}

template <std::size_t... I>
std::array<Fn, MAX_SLOTS> unexpected_slots(std::index_sequence<I...>) {
  // The pack expansion gives all 104 entries a reporter before the real methods overwrite some of
  // them.
  return {slot_fn(&unexpected<I>)...};
}

using Slots = std::array<Fn, MAX_SLOTS>;

// A kind's vtable from its own table alone; a table that names a slot twice
// or beyond its interface is the fake's own fault, recorded as such.
Slots fill(const Interface& table) {
  Slots slots = unexpected_slots(std::make_index_sequence<MAX_SLOTS>());
  slots[0] = slot_fn(&query_interface);
  slots[1] = slot_fn(&add_ref);
  slots[2] = slot_fn(&release);
  // Slots 0 to 2 start as filled, so a table that names an IUnknown slot is reported. For a
  // duplicate slot, the first entry wins.
  std::array<bool, MAX_SLOTS> filled{true, true, true};
  for (const Method& m : table.methods) {
    if (m.slot >= table.slots || filled[m.slot]) {
      record_error(std::string("the fake's table of ") + table.name + " names slot " +
                   std::to_string(m.slot) + " twice or beyond its last slot");
      continue;
    }
    filled[m.slot] = true;
    slots[m.slot] = m.fn;
  }
  return slots;
}

}  // namespace

// Four kinds have their own tables. Every other kind, including any future one, goes to
// event_object_interface.
const Interface& interface_of(Kind kind) {
  switch (kind) {
    case Kind::environment:
      return environment_interface();
    case Kind::controller:
      return controller_interface();
    case Kind::webview:
      return webview_interface();
    case Kind::settings:
      return settings_interface();
    default:
      return event_object_interface(kind);
  }
}

const Fn* vtable(Kind kind) {
  // Every kind's vtable from 0 to count-1 is built once, on the first call. The array lives for
  // the whole program, so the pointer that make stores in each object's vtbl stays valid.
  static const auto tables = [] {
    std::array<Slots, std::size_t(Kind::count)> out;
    for (std::size_t k = 0; k < out.size(); ++k) out[k] = fill(interface_of(Kind(k)));
    return out;
  }();
  return tables[std::size_t(kind)].data();
}

}  // namespace fake
