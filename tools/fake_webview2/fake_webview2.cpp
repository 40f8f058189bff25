// The fake WebView2 runtime: environment, controller, webview and the event
// objects a host meets, a page that loads through WebResourceRequested and
// talks through web messages, and the control entry through which a test acts
// as that page (README.md).

#include <winsock2.h>
#include <ws2tcpip.h>

// After winsock2.h, which must come before windows.h.
#include <objbase.h>
#include <objidl.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "fake_objects.hpp"
#include "fake_webview2_control.h"
#include "records/json_value.hpp"

namespace fake {

namespace json = qn::json;

namespace {

// ---------------------------------------------------------------- texts

std::string narrow(std::wstring_view text) {
  // Two passes: the first call, with no buffer, returns the UTF-8 byte count, and the second fills
  // a string of exactly that size. Empty text returns before any conversion call. Example: L"é"
  // needs 2 bytes.
  if (text.empty()) return {};
  int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0, nullptr,
                                 nullptr);
  std::string out(std::size_t(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), out.data(), size, nullptr,
                      nullptr);
  return out;
}

// Null maps to an empty string, which lets callers log an argument before checking it for null.
std::string narrow(const wchar_t* text) {
  return text ? narrow(std::wstring_view(text)) : std::string();
}

// The same two-pass sizing as narrow, from UTF-8 to UTF-16.
std::wstring widen(std::string_view text) {
  if (text.empty()) return {};
  int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0);
  std::wstring out(std::size_t(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), out.data(), size);
  return out;
}

// A string the caller frees with CoTaskMemFree.
wchar_t* co_string(std::wstring_view text) {
  // The buffer has room for the terminator, so an empty view still gives a valid L"" string. An
  // allocation failure gives null, which out_text passes on as the out value.
  auto* out = static_cast<wchar_t*>(CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
  if (!out) return nullptr;
  text.copy(out, text.size());
  out[text.size()] = L'\0';
  return out;
}

// Padded base64: each three bytes become four digits, and a short final group is padded with '='.
// Example: "ab" is bytes 0x61 0x62, so chunk is 0x616200; its 6-bit groups 24, 22 and 8 give
// "YWI", followed by one '='.
std::string base64(std::string_view bytes) {
  static constexpr char digits[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    unsigned chunk = unsigned(std::uint8_t(bytes[i])) << 16;
    if (i + 1 < bytes.size()) chunk |= unsigned(std::uint8_t(bytes[i + 1])) << 8;
    if (i + 2 < bytes.size()) chunk |= unsigned(std::uint8_t(bytes[i + 2]));
    out += digits[chunk >> 18 & 63];
    out += digits[chunk >> 12 & 63];
    out += i + 1 < bytes.size() ? digits[chunk >> 6 & 63] : '=';
    out += i + 2 < bytes.size() ? digits[chunk & 63] : '=';
  }
  return out;
}

// GetEnvironmentVariableA returns 0 for an unset variable and the needed size, terminator
// included, when the buffer is too small. So an unset variable and a value of 1024 characters or
// more both read as empty.
std::string env_text(const char* name) {
  char buffer[1024];
  DWORD size = GetEnvironmentVariableA(name, buffer, sizeof buffer);
  return size && size < sizeof buffer ? std::string(buffer, size) : std::string();
}

// Only ASCII capitals are folded; the filter matching below is therefore ASCII case-insensitive.
std::wstring lower(std::wstring text) {
  for (auto& c : text)
    if (c >= L'A' && c <= L'Z') c = wchar_t(c - L'A' + L'a');
  return text;
}

// A URI filter's wildcard match ('*' any run of characters), case-insensitive.
bool wildcard_match(std::wstring_view pattern, std::wstring_view text) {
  // One backtrack point: after a mismatch the last '*' takes one more text character. Example:
  // "*.js" against "a.jsx.js" first reaches the end of the pattern at "x" and fails, then
  // backtracks until the star covers "a.jsx", and the match succeeds.
  std::size_t p = 0, t = 0, star = std::wstring_view::npos, mark = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == L'*') {
      star = p++;
      mark = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::wstring_view::npos) {
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == L'*') ++p;
  return p == pattern.size();
}

// "http://host:port" of an absolute http(s) address, or empty.
std::wstring origin_of(std::wstring_view uri) {
  auto scheme = uri.find(L"://");
  if (scheme == std::wstring_view::npos) return {};
  auto end = uri.find_first_of(L"/?#", scheme + 3);
  return lower(std::wstring(uri.substr(0, end)));
}

// ---------------------------------------------------------------- objects

struct KindInfo {
  // Used in logs, error texts and the objects read.
  const char* name;
  std::size_t slots;  // the slot count of the interface's newest version the fake serves
  // The ids QueryInterface answers for this kind besides IUnknown; refused may still turn some of
  // them down.
  std::vector<GUID> iids;
};

const GUID kIidUnknown = guid("00000000-0000-0000-C000-000000000046");
const GUID kIidSettings3 = guid("FDB5AB74-AF33-4854-84F0-0A631DEB5EBA");
const GUID kIidSettings9 = guid("0528A73B-E92D-49F4-927A-E547DDDAA37D");
const GUID kIidWebView11 = guid("0BE78E56-C193-4051-B943-23B460C08BDB");
const GUID kIidEnvironmentOptions = guid("2FDE08A8-1E9A-4766-8C05-95A9CEB9D1C5");

// Rows are picked by Kind's numeric value, so their order must follow the enum's order. Each row's
// slot count is the bound unexpected_slot reports against.
const KindInfo& info(Kind kind) {
  static const KindInfo table[] = {
      {"Environment", 8, {guid("B96D755E-0319-4E92-A296-23436F46A1FC")}},
      {"Controller",
       28,
       {guid("4D00C0D1-9434-4EB6-8078-8697A560334F"), guid("C979903E-D4CA-4228-92EB-47EE3FA96EAB")}},
      {"WebView",
       102,
       {guid("76ECEACB-0462-4D94-AC83-423A6793775E"), guid("9E8F0CF8-E670-4B5E-B2BC-73E061E3184C"),
        guid("A0D6DF20-3B92-416D-AA0C-437A9C727857"), kIidWebView11}},
      {"Settings", 39, {guid("E562E4F0-D7FA-43AC-8D71-C05150499F00"), kIidSettings3, kIidSettings9}},
      {"WebMessageReceivedEventArgs", 6, {guid("0F99A40C-E962-4207-9E92-E3D542EFF849")}},
      {"NavigationStartingEventArgs", 10, {guid("5B495469-E119-438A-9B18-7604F25F2E49")}},
      {"NavigationCompletedEventArgs", 6, {guid("30D68B7D-20D9-4752-A9CA-EC8448FBB5C1")}},
      {"NewWindowRequestedEventArgs", 11, {guid("34ACB11C-FC37-4418-9132-F9C21D1EAFB9")}},
      {"WebResourceRequestedEventArgs", 8, {guid("453E667F-12C7-49D4-BE6D-DDBE7956F57A")}},
      {"WebResourceRequest", 10, {guid("97055CD4-512C-4264-8B5F-E3F446CEA6A5")}},
      {"WebResourceResponse", 10, {guid("AAFCC94F-FA27-48FD-97DF-830EF75AAEC9")}},
      {"Deferral", 4, {guid("C10E7F7B-B585-46F0-A623-8BEFBF3E4EE0")}},
      {"ProcessFailedEventArgs", 4, {guid("8155A9A4-1474-4A86-8CAE-151B0FA6B8CA")}},
      {"ContextMenuRequestedEventArgs", 11, {guid("A1D309EE-C03F-11EB-8529-0242AC130003")}},
      {"ContextMenuTarget", 16, {guid("B8611D99-EED6-4F3F-902C-A198502AD472")}},
      {"ContextMenuItemCollection", 7, {guid("F562A2F5-C415-45CF-B909-D4B7C1E276D3")}},
      {"ContextMenuItem", 16, {guid("7AED49E3-A93F-497A-811C-749C6B6B6C65")}},
  };
  return table[int(kind)];
}

// The page-side switches of a handler that may defer its answer.
struct Deferrable {
  // pending counts deferrals handed out and not yet completed. resume is only set when
  // after_deferrals finds pending above 0.
  int pending = 0;
  std::function<void()> resume;
};

struct Environment : Object {};

constexpr const char* kSettingNames[] = {
    "IsScriptEnabled",       "IsWebMessageEnabled",         "AreDefaultScriptDialogsEnabled",
    "IsStatusBarEnabled",    "AreDevToolsEnabled",          "AreDefaultContextMenusEnabled",
    "AreHostObjectsAllowed", "IsZoomControlEnabled",        "IsBuiltInErrorPageEnabled"};

struct Settings : Object {
  // One flag per kSettingNames entry, all of them on by default.
  std::array<BOOL, 9> values{TRUE, TRUE, TRUE, TRUE, TRUE, TRUE, TRUE, TRUE, TRUE};
  std::wstring user_agent = L"Mozilla/5.0 (Windows NT 10.0; Win64; x64) FakeWebView2";
  BOOL accelerator_keys = TRUE;
  BOOL non_client_region = FALSE;
};

struct WebView;

struct Controller : Object {
  HWND parent = nullptr;
  HWND child = nullptr;  // the runtime's own window over the bounds
  RECT bounds{};
  BOOL visible = TRUE;
  double zoom = 1.0;
  // Every bit set by default, as reported by get_DefaultBackgroundColor.
  std::uint32_t background = 0xFFFFFFFF;
  bool closed = false;
  // Set by create_controller together with WebView::controller, so the two point at each other.
  WebView* webview = nullptr;
};

struct WebView : Object {
  Environment* environment = nullptr;
  Controller* controller = nullptr;
  Settings* settings = nullptr;
  std::wstring source;
  std::uint64_t document = 0;  // the navigation that made the current document; 0: none
  bool page_gone = false;      // its process failed: what is posted to it is lost
};

struct MessageArgs : Object {
  std::wstring source, json;
  // Empty when the message is not a string, which makes TryGetWebMessageAsString fail.
  std::optional<std::wstring> text;
};

struct NavigationStartingArgs : Object {
  std::wstring uri;
  // cancel is written by handlers through put_Cancel and read by the caller of raise after every
  // handler has run.
  BOOL user = FALSE, cancel = FALSE;
  std::uint64_t navigation = 0;
};

struct NavigationCompletedArgs : Object {
  BOOL success = FALSE;
  int status = 0;
  std::uint64_t navigation = 0;
};

struct NewWindowArgs : Object {
  std::wstring uri;
  BOOL user = FALSE, handled = FALSE;
  // Stored as given, without a reference; only whether it is set is reported.
  IUnknown* new_window = nullptr;
  Deferrable deferrable;
};

struct Request : Object {
  std::wstring uri, method;
  // The fake never sets it, and get_Content reports no content.
  IStream* content = nullptr;
};

struct Response : Object {
  IStream* content = nullptr;
  int status = 0;
  std::wstring reason, headers;
  // in_use: currently put on a ResourceArgs. finished: the runtime has read it. Release drops the
  // content stream only when neither flag is set.
  bool in_use = false, finished = false;
};

struct ResourceArgs : Object {
  Request* request = nullptr;
  Response* response = nullptr;
  int context = 0;
  Deferrable deferrable;
};

struct Deferral : Object {
  // Points into the args object that handed the deferral out; Complete lowers that object's
  // pending count.
  Deferrable* owner = nullptr;
  bool completed = false;
};

struct ProcessFailedArgs : Object {
  int failure = 0;
};

struct ContextMenuItem : Object {
  std::wstring name;
  int item_kind = 0;  // COREWEBVIEW2_CONTEXT_MENU_ITEM_KIND
  int command = 0;
};

struct ContextMenuItems : Object {
  std::vector<ContextMenuItem*> items;
};

struct ContextMenuTarget : Object {
  BOOL editable = FALSE;
  std::wstring page;
};

struct ContextMenuArgs : Object {
  ContextMenuItems* items = nullptr;
  ContextMenuTarget* target = nullptr;
  BOOL handled = FALSE;
  // -1 until a handler puts a command id.
  int selected = -1;
  Deferrable deferrable;
};

struct Handler {
  // Unique across every event of every object.
  std::int64_t token;
  IUnknown* sink;
};

struct Filter {
  std::wstring uri;
  int context;
};

struct Script {
  std::wstring id, text;
};

// Everything the fake knows, behind one lock that is never held while a host
// callback runs. Never destroyed: the module stays pinned once used.
struct State {
  std::mutex mutex;
  std::condition_variable changed;
  // The thread that last created an environment; enter and check_thread compare the thread of
  // every call with it.
  DWORD apartment = 0;
  // The message-only window tasks are posted to; null until the first environment is created.
  HWND dispatcher = nullptr;
  // Every object made, in creation order; the objects read lists those whose refs are above 0.
  std::vector<Object*> objects;
  std::uint64_t next_id = 1;
  std::int64_t next_token = 1;
  std::uint64_t next_navigation = 1;
  int next_script = 1;
  json::Array log;
  std::vector<std::string> errors;
  struct Message {
    std::string kind, text;
    // The navigation id of the document the message reached, or 0 when the page was gone.
    std::uint64_t document = 0;
  };
  std::vector<Message> messages;
  // Keyed by object id and the event's add slot. Each list keeps its handlers in the order they
  // were added, which is the order raise calls them.
  std::map<std::pair<std::uint64_t, int>, std::vector<Handler>> events;
  // The text of the previous control reply, returned again by the "last_reply" op.
  std::string last_reply;
  // The control thread starts at most once per process.
  bool control_started = false;

  // The session the host set up last.
  bool created = false, check_running = false;
  int runtime_type = -1;
  std::string data_folder;
  json::Value options;
  Environment* environment = nullptr;
  Controller* controller = nullptr;
  WebView* webview = nullptr;
  std::vector<Script> scripts;
  std::vector<std::string> executed;
  std::vector<Filter> filters;
  json::Array navigations;
  int reloads = 0;
};

State& state() {
  // A function-local static, so the first call from any thread creates the State, safely against a
  // concurrent first call.
  static State* instance = new State;
  return *instance;
}

using Lock = std::unique_lock<std::mutex>;

// The caller must already hold state().mutex.
void error_locked(std::string text) {
  state().errors.push_back(std::move(text));
}

void record_error(std::string text) {
  Lock lock(state().mutex);
  error_locked(std::move(text));
}

// A log record {"call", "arg"}; arg is empty when none is given.
json::Value log_entry(std::string call, std::string_view arg) {
  json::Object entry;
  entry["call"] = json::Value(std::move(call));
  entry["arg"] = json::Value(arg);
  return entry;
}

void log_call(std::string call, std::string_view arg = {}) {
  Lock lock(state().mutex);
  state().log.push_back(log_entry(std::move(call), arg));
}

// Example: the third object made gets id 3 and is described as "WebView #3" if it is a webview.
std::string describe(const Object* self) {
  return std::string(info(self->kind).name) + " #" + std::to_string(self->id);
}

// Interfaces an older runtime lacks, refused when the switches name them.
bool refused(REFIID iid) {
  // Two switches are read on every call. FAKE_WEBVIEW2_ENV_NO_SETTINGS9 equal to "1" refuses
  // Settings9 alone. FAKE_WEBVIEW2_ENV_REFUSE holds a comma list of names. Wrapping the list in
  // commas makes names match whole: "Settings3,WebView11" becomes ",Settings3,WebView11,", which
  // contains ",WebView11," but no partial name.
  if (IsEqualGUID(iid, kIidSettings9) && env_text(FAKE_WEBVIEW2_ENV_NO_SETTINGS9) == "1")
    return true;
  const std::pair<const GUID*, const char*> optional[] = {
      {&kIidSettings3, "Settings3"}, {&kIidSettings9, "Settings9"}, {&kIidWebView11, "WebView11"}};
  std::string list = "," + env_text(FAKE_WEBVIEW2_ENV_REFUSE) + ",";
  for (auto [id, name] : optional)
    if (IsEqualGUID(iid, *id) && list.find(std::string(",") + name + ",") != std::string::npos)
      return true;
  return false;
}

// ---------------------------------------------------------------- the thread

constexpr UINT WM_FAKE_TASK = WM_APP + 7;

LRESULT CALLBACK dispatcher_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  // The pointer came from post; the unique_ptr deletes the box once the task has run.
  if (message == WM_FAKE_TASK) {
    std::unique_ptr<std::function<void()>> task(reinterpret_cast<std::function<void()>*>(lparam));
    (*task)();
    return 0;
  }
  return DefWindowProcW(hwnd, message, wparam, lparam);
}

HMODULE own_module() {
  HMODULE module = nullptr;
  // This module's own function address finds the DLL that holds it. The unchanged reference count
  // means no FreeLibrary is owed.
  GetModuleHandleExW(
      GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
      reinterpret_cast<LPCWSTR>(&dispatcher_proc), &module);
  return module;
}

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
  static const wchar_t* kClass = L"FakeWebView2Dispatcher";
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof window_class;
  window_class.lpfnWndProc = dispatcher_proc;
  // The class is registered under the fake's own module, and windows are made with the same
  // instance.
  window_class.hInstance = own_module();
  window_class.lpszClassName = kClass;
  // A class left registered by an earlier call is reused. Any other registration error is
  // recorded, but creation is still tried.
  if (!RegisterClassExW(&window_class) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
    record_error(win32_error_text("the fake could not register its dispatcher window class",
                                  GetLastError()));
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  for (;;) {
    // Cleared so that code reflects only this attempt's failure.
    SetLastError(0);
    HWND hwnd = CreateWindowExW(0, kClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                own_module(), nullptr);
    // HWND_MESSAGE makes a message-only window: it is never shown, and tasks reach it as posted
    // messages.
    if (hwnd) return hwnd;
    DWORD code = GetLastError();
    if (std::chrono::steady_clock::now() > deadline) {
      record_error(win32_error_text(
          "the fake could not make its dispatcher window within 120 s", code));
      return nullptr;
    }
    // Re-sets the thread to the desktop it already has, then waits 100 ms, so there are at most
    // about 1200 tries before the deadline.
    SetThreadDesktop(GetThreadDesktop(GetCurrentThreadId()));
    Sleep(100);
  }
}

// The dispatcher of the calling thread, made when it has none that lives: a
// window dies with its thread, whose id a later thread may get again.
HWND dispatcher_of_this_thread() {
  HWND dispatcher;
  {
    Lock lock(state().mutex);
    dispatcher = state().dispatcher;
  }
  if (dispatcher && IsWindow(dispatcher) &&
      GetWindowThreadProcessId(dispatcher, nullptr) == GetCurrentThreadId())
    return dispatcher;
  // Made without the lock, since creation may retry for two minutes. The new handle then replaces
  // the stored one for every later post.
  dispatcher = make_dispatcher();
  Lock lock(state().mutex);
  state().dispatcher = dispatcher;
  return dispatcher;
}

// Runs `task` later on the apartment thread.
void post(std::function<void()> task) {
  // Only the handle is read under the lock; posting happens outside it.
  HWND dispatcher;
  {
    Lock lock(state().mutex);
    dispatcher = state().dispatcher;
  }
  // Without a dispatcher the task is dropped and only an error records it, so a run_action waiting
  // for that task times out.
  if (!dispatcher)
    return record_error("the fake could not post to the apartment thread: it has no dispatcher "
                        "window");
  // The boxed function crosses the message queue as the LPARAM. Ownership passes to
  // dispatcher_proc only when PostMessageW succeeds, and tasks posted to one window run in the
  // order they were posted.
  auto* boxed = new std::function<void()>(std::move(task));
  if (!PostMessageW(dispatcher, WM_FAKE_TASK, 0, reinterpret_cast<LPARAM>(boxed))) {
    DWORD code = GetLastError();
    delete boxed;
    record_error(win32_error_text("the fake could not post to the apartment thread", code));
  }
}

// ---------------------------------------------------------------- registry

template <class T>
T* make(Kind kind);

template <class F>
HRESULT invoke_slot3(IUnknown* sink, F call) {
  // A COM object's first pointer-sized field is its vtable. Slot 3 is the first method after
  // QueryInterface, AddRef and Release, which for the host's handler and completion interfaces is
  // Invoke.
  auto* table = *reinterpret_cast<Fn* const*>(sink);
  return call(table[3]);
}

// Invoke(this, sender-or-result, args) of a handler.
HRESULT invoke_event(IUnknown* sink, void* sender, void* args) {
  using Invoke = HRESULT(STDMETHODCALLTYPE*)(IUnknown*, void*, void*);
  return invoke_slot3(sink, [&](Fn f) { return reinterpret_cast<Invoke>(f)(sink, sender, args); });
}

// object is the created object, or null when result is a failure.
HRESULT invoke_completed(IUnknown* sink, HRESULT result, void* object) {
  using Invoke = HRESULT(STDMETHODCALLTYPE*)(IUnknown*, HRESULT, void*);
  return invoke_slot3(sink, [&](Fn f) { return reinterpret_cast<Invoke>(f)(sink, result, object); });
}

// The completion form whose result is a string; the text is only valid during the call.
HRESULT invoke_completed_text(IUnknown* sink, HRESULT result, const wchar_t* text) {
  using Invoke = HRESULT(STDMETHODCALLTYPE*)(IUnknown*, HRESULT, const wchar_t*);
  return invoke_slot3(sink, [&](Fn f) { return reinterpret_cast<Invoke>(f)(sink, result, text); });
}

// Hands `object` to the host for one call: valid while `call` runs.
template <class F>
void lend(Object* object, F call) {
  {
    // lent is a count that enter checks alongside refs, so the host may call methods on an object
    // it holds no reference to while the callback runs.
    Lock lock(state().mutex);
    ++object->lent;
  }
  call();
  Lock lock(state().mutex);
  // Lowered after call returns. A handler that kept the pointer without AddRef then trips the
  // released check on any later call.
  --object->lent;
}

// For an out-parameter: the host owns one more reference.
template <class T>
void hand_out(T* object, void** out) {
  {
    // The count rises under the lock before the pointer is written; the caller returns S_OK
    // itself.
    Lock lock(state().mutex);
    ++object->refs;
  }
  *out = object;
}

const std::map<int, const char*>& event_names(Kind kind) {
  // Keys are the add_ slot numbers, and the matching remove_ method sits at key + 1. add_event,
  // remove_event and raise look names up with at, so every slot they use must be listed for its
  // kind.
  static const std::map<int, const char*> webview = {
      {7, "NavigationStarting"},
      {9, "ContentLoading"},
      {11, "SourceChanged"},
      {13, "HistoryChanged"},
      {15, "NavigationCompleted"},
      {17, "FrameNavigationStarting"},
      {19, "FrameNavigationCompleted"},
      {21, "ScriptDialogOpening"},
      {23, "PermissionRequested"},
      {25, "ProcessFailed"},
      {34, "WebMessageReceived"},
      {44, "NewWindowRequested"},
      {46, "DocumentTitleChanged"},
      {52, "ContainsFullScreenElementChanged"},
      {55, "WebResourceRequested"},
      {59, "WindowCloseRequested"},
      {61, "WebResourceResponseReceived"},
      {64, "DOMContentLoaded"},
      {100, "ContextMenuRequested"}};
  static const std::map<int, const char*> controller = {{9, "ZoomFactorChanged"},
                                                        {13, "MoveFocusRequested"},
                                                        {15, "GotFocus"},
                                                        {17, "LostFocus"},
                                                        {19, "AcceleratorKeyPressed"}};
  static const std::map<int, const char*> environment = {{6, "NewBrowserVersionAvailable"}};
  static const std::map<int, const char*> none;
  // Kinds without events share the empty map.
  switch (kind) {
    case Kind::webview:
      return webview;
    case Kind::controller:
      return controller;
    case Kind::environment:
      return environment;
    default:
      return none;
  }
}

template <int Add>
HRESULT STDMETHODCALLTYPE add_event(Object* self, IUnknown* sink, std::int64_t* token) {
  // The name is looked up by self's kind, so one template instance serves every kind that has an
  // event at that slot.
  enter(self, (std::string("add_") + event_names(self->kind).at(Add)).c_str());
  if (!sink || !token) return E_POINTER;
  // The reference is taken before the lock and kept until the handler is removed or its owner's
  // handlers are released.
  sink->AddRef();
  Lock lock(state().mutex);
  *token = state().next_token++;
  state().events[{self->id, Add}].push_back({*token, sink});
  return S_OK;
}

template <int Add>
HRESULT STDMETHODCALLTYPE remove_event(Object* self, std::int64_t token) {
  enter(self, (std::string("remove_") + event_names(self->kind).at(Add)).c_str());
  IUnknown* removed = nullptr;
  {
    Lock lock(state().mutex);
    // operator[] makes an empty list for an unknown key. An unknown token leaves everything
    // unchanged and still returns S_OK.
    auto& list = state().events[{self->id, Add}];
    for (auto it = list.begin(); it != list.end(); ++it)
      if (it->token == token) {
        removed = it->sink;
        list.erase(it);
        break;
      }
  }
  // Release runs after the lock is dropped, because it may run host code.
  if (removed) removed->Release();
  return S_OK;
}

// Raises event `add` of `source` with `args` lent to each handler in turn.
int raise(Object* source, int add, Object* args, std::string_view arg = {}) {
  // The handler list is copied under the lock, so a handler that adds or removes handlers during
  // this raise only changes the next raise.
  std::vector<Handler> handlers;
  {
    Lock lock(state().mutex);
    handlers = state().events[{source->id, add}];
    state().log.push_back(
        log_entry(std::string("Raised.") + event_names(source->kind).at(add), arg));
  }
  // Each sink gets its own reference for the call, so it stays alive even if it removes itself.
  // Both source and args are lent around the call.
  for (auto& handler : handlers) {
    handler.sink->AddRef();
    lend(source, [&] { lend(args, [&] { invoke_event(handler.sink, source, args); }); });
    handler.sink->Release();
  }
  // The number of handlers called, which the control replies report.
  return int(handlers.size());
}

void release_handlers_of(Object* owner) {
  std::vector<IUnknown*> sinks;
  {
    Lock lock(state().mutex);
    // Collects and erases every event list of the owner under the lock; the sinks are released
    // after the lock is dropped.
    for (auto it = state().events.begin(); it != state().events.end();) {
      if (it->first.first == owner->id) {
        for (auto& handler : it->second) sinks.push_back(handler.sink);
        it = state().events.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto* sink : sinks) sink->Release();
}

// Runs `then` once every deferral taken from `d` was completed.
void after_deferrals(Deferrable& d, std::function<void()> then) {
  // With nothing pending, then runs now, before this returns and still inside the caller of raise.
  // Otherwise it is kept and posted by the Complete that brings pending to 0. Only one
  // continuation is kept per Deferrable.
  if (d.pending == 0) return then();
  d.resume = std::move(then);
}

HRESULT make_deferral(Deferrable& owner, void** out) {
  if (!out) return E_POINTER;
  // pending rises before the pointer goes out. Trace: a handler takes a deferral and completes it
  // before returning, so pending goes 1 to 0 while resume is still empty and nothing is posted;
  // after_deferrals then sees 0 and runs the continuation directly.
  auto* deferral = make<Deferral>(Kind::deferral);
  deferral->owner = &owner;
  ++owner.pending;
  hand_out(deferral, out);
  return S_OK;
}

// The runtime's own release of a response's content stream; the host must
// hold no reference of its own by then.
void drop_stream(Response* response) {
  // exchange empties the field, so a second drop finds nothing and returns.
  IStream* content = std::exchange(response->content, nullptr);
  if (!content) return;
  // Release returns the remaining count. Example: a host that called get_Content and kept the
  // stream leaves 1 here.
  ULONG left = content->Release();
  if (left != 0)
    record_error("the content stream of " + describe(response) + " keeps " + std::to_string(left) +
                 " reference(s) after the runtime released it");
}

// ---------------------------------------------------------------- IUnknown and checks

}  // namespace

std::string guid_text(const GUID& id) {
  // StringFromGUID2 writes the braced form, which fits well within 64 characters.
  wchar_t text[64] = {};
  StringFromGUID2(id, text, 64);
  return narrow(text);
}

// Every method entry logs "<Kind>.<method>" with its argument, then checks the calling thread and
// that the host still holds or borrows the object. A violation becomes a recorded error, not a
// failed call, so the method still goes on.
void enter(Object* self, const char* method, std::string_view arg) {
  std::string call = std::string(info(self->kind).name) + "." + method;
  Lock lock(state().mutex);
  state().log.push_back(log_entry(call, arg));
  if (GetCurrentThreadId() != state().apartment)
    error_locked(call + " was called on thread " + std::to_string(GetCurrentThreadId()) +
                 ", not on the thread that created the environment");
  // An object counts as released when both refs and lent are 0 or less.
  if (self->refs <= 0 && self->lent <= 0)
    error_locked(call + " was called on " + describe(self) + " after the host released it");
}

// Tells a slot the fake leaves unserved inside the interface apart from one past its end. Example:
// WebView has 102 slots, so slot 40 gets the first message and slot 105 reports "beyond its last
// slot 101".
void unexpected_slot(Object* self, std::size_t slot) {
  const auto& kind = info(self->kind);
  if (slot < kind.slots)
    record_error("slot " + std::to_string(slot) + " of " + describe(self) +
                 " was called; the fake does not expect it");
  else
    record_error("slot " + std::to_string(slot) + " of " + describe(self) +
                 " was called, beyond its last slot " + std::to_string(kind.slots - 1));
}

namespace {

void check_thread(Object* self, const char* what) {
  // The caller holds state().mutex.
  if (GetCurrentThreadId() != state().apartment)
    error_locked(describe(self) + " " + what + " on thread " +
                 std::to_string(GetCurrentThreadId()) +
                 ", not on the thread that created the environment");
}

}  // namespace

HRESULT STDMETHODCALLTYPE query_interface(Object* self, REFIID iid, void** out) {
  if (!out) return E_POINTER;
  // IUnknown is always known, and refused never names it; the kind's iids add the rest.
  bool known = IsEqualGUID(iid, kIidUnknown);
  for (const auto& id : info(self->kind).iids) known = known || IsEqualGUID(iid, id);
  // A refused id is answered like an unknown one and logged with its GUID text, so the log shows
  // what the host asked for.
  if (known && refused(iid)) known = false;
  Lock lock(state().mutex);
  check_thread(self, "QueryInterface");
  if (!known) {
    *out = nullptr;
    state().log.push_back(
        log_entry(std::string(info(self->kind).name) + ".QueryInterface", guid_text(iid)));
    return E_NOINTERFACE;
  }
  // Each interface of a kind is served by the same object and vtable, so the same pointer goes out
  // for every id.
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
    // An extra Release is logged as an error and answered with 0, leaving refs at 0.
    if (self->refs <= 0) {
      error_locked(describe(self) + " was released once more than the host referenced it");
      return 0;
    }
    left = ULONG(--self->refs);
    if (left == 0 && self->kind == Kind::response) {
      auto* response = static_cast<Response*>(self);
      // Reaching zero references while not put on any args and not yet read means the runtime will
      // never read this response. Its stream is dropped here, outside the lock.
      if (!response->in_use && !response->finished) unused_response = response;
    }
  }
  if (unused_response) drop_stream(unused_response);
  return left;
}

namespace {

// ---------------------------------------------------------------- environment

HRESULT STDMETHODCALLTYPE env_browser_version(Environment* self, LPWSTR* out) {
  enter(self, "BrowserVersionString");
  if (!out) return E_POINTER;
  // <root>\<version>\EBWebView\x64\EmbeddedBrowserWebView.dll
  wchar_t path[MAX_PATH] = {};
  GetModuleFileNameW(own_module(), path, MAX_PATH);
  std::wstring text = path;
  std::wstring version = L"0.0.0.0";
  for (int up = 0; up < 3; ++up) text = text.substr(0, text.find_last_of(L"\\/"));
  if (auto cut = text.find_last_of(L"\\/"); cut != std::wstring::npos)
    version = text.substr(cut + 1);
  *out = co_string(version);
  return S_OK;
}

HRESULT STDMETHODCALLTYPE env_create_response(Environment* self, IStream* content, int status,
                                              LPCWSTR reason, LPCWSTR headers, void** out) {
  enter(self, "CreateWebResourceResponse", std::to_string(status));
  if (!out) return E_POINTER;
  auto* response = make<Response>(Kind::response);
  response->status = status;
  // Null reason or headers become empty text. The stream gets its own reference, which drop_stream
  // or resp_put_content releases.
  response->reason = reason ? reason : L"";
  response->headers = headers ? headers : L"";
  if (content) {
    content->AddRef();
    response->content = content;
  }
  hand_out(response, out);
  return S_OK;
}

// The window the real controller puts over its bounds: it takes the mouse
// there, so the parent's own hit test never sees those points.
LRESULT CALLBACK child_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  // Wheel messages alone go on to DefWindowProcW, which passes them up to the parent.
  if (message == WM_NCHITTEST) return HTCLIENT;
  if (message >= WM_MOUSEFIRST && message <= WM_MOUSELAST && message != WM_MOUSEWHEEL) return 0;
  return DefWindowProcW(hwnd, message, wparam, lparam);
}

HWND make_child(HWND parent) {
  static const wchar_t* kClass = L"FakeWebView2Child";
  // The class is registered once per process through this static's initializer. If that failed,
  // every later call returns null and the controller has no child window.
  static const bool registered = [] {
    WNDCLASSW window_class{};
    window_class.lpfnWndProc = child_proc;
    window_class.hInstance = GetModuleHandleW(nullptr);
    window_class.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
    window_class.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));
    window_class.lpszClassName = kClass;
    return RegisterClassW(&window_class) != 0;
  }();
  if (!registered) return nullptr;
  // Created at zero size; place_child gives it the controller's bounds.
  return CreateWindowExW(0, kClass, L"", WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS, 0, 0, 0, 0,
                         parent, nullptr, GetModuleHandleW(nullptr), nullptr);
}

void place_child(Controller* controller) {
  if (!controller->child) return;
  const RECT& r = controller->bounds;
  SetWindowPos(controller->child, HWND_TOP, r.left, r.top, r.right - r.left, r.bottom - r.top,
               SWP_NOACTIVATE);
  // Hidden while the controller is invisible or closed; SW_SHOWNA shows it without activating it.
  ShowWindow(controller->child, controller->visible && !controller->closed ? SW_SHOWNA : SW_HIDE);
}

void create_controller(HWND parent, IUnknown* sink) {
  log_call("Completed.Controller");
  // With FAKE_WEBVIEW2_ENV_FAIL set to "controller", the completion reports ERROR_INVALID_STATE
  // and no objects are made.
  if (env_text(FAKE_WEBVIEW2_ENV_FAIL) == "controller") {
    invoke_completed(sink, HRESULT_FROM_WIN32(ERROR_INVALID_STATE), nullptr);
  } else {
    auto* controller = make<Controller>(Kind::controller);
    auto* webview = make<WebView>(Kind::webview);
    auto* settings = make<Settings>(Kind::settings);
    controller->parent = parent;
    // May be null; place_child, ctl_put_parent and ctl_close each check for that.
    controller->child = make_child(parent);
    controller->webview = webview;
    webview->controller = controller;
    webview->settings = settings;
    {
      Lock lock(state().mutex);
      // The new controller and webview become the session's current pair, replacing any earlier
      // one for live_webview, parent_window and the state read.
      webview->environment = state().environment;
      state().controller = controller;
      state().webview = webview;
    }
    // The controller is only lent for the completion, so the host must AddRef it to keep it.
    lend(controller, [&] { invoke_completed(sink, S_OK, controller); });
  }
  // Balances the AddRef taken in env_create_controller.
  sink->Release();
}

HRESULT STDMETHODCALLTYPE env_create_controller(Environment* self, HWND parent, IUnknown* sink) {
  enter(self, "CreateCoreWebView2Controller");
  if (!sink) return E_POINTER;
  // An invalid parent fails at once: nothing is posted and no completion comes.
  if (!IsWindow(parent)) return E_INVALIDARG;
  // A parent owned by another thread is only recorded; creation still goes ahead.
  if (GetWindowThreadProcessId(parent, nullptr) != GetCurrentThreadId())
    record_error("the controller's parent window belongs to another thread");
  sink->AddRef();
  // Creation runs from the message loop, so the completion never runs inside this call.
  post([parent, sink] { create_controller(parent, sink); });
  return S_OK;
}

// ---------------------------------------------------------------- controller

HRESULT STDMETHODCALLTYPE ctl_is_visible(Controller* self, BOOL* out) {
  enter(self, "get_IsVisible");
  if (!out) return E_POINTER;
  *out = self->visible;
  return S_OK;
}

HRESULT STDMETHODCALLTYPE ctl_put_visible(Controller* self, BOOL value) {
  enter(self, "put_IsVisible", value ? "true" : "false");
  // Takes effect on the child window at once.
  self->visible = value;
  place_child(self);
  return S_OK;
}

HRESULT STDMETHODCALLTYPE ctl_bounds(Controller* self, RECT* out) {
  enter(self, "get_Bounds");
  if (!out) return E_POINTER;
  *out = self->bounds;
  return S_OK;
}

std::string rect_text(const RECT& r) {
  return std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) +
         "," + std::to_string(r.bottom);
}

HRESULT STDMETHODCALLTYPE ctl_put_bounds(Controller* self, RECT bounds) {
  enter(self, "put_Bounds", rect_text(bounds));
  {
    Lock lock(state().mutex);
    // Written under the lock because state_reply reads bounds from other threads. place_child runs
    // after the lock is released, since SetWindowPos may send messages to the host's windows.
    self->bounds = bounds;
  }
  place_child(self);
  return S_OK;
}

HRESULT STDMETHODCALLTYPE ctl_zoom(Controller* self, double* out) {
  enter(self, "get_ZoomFactor");
  if (!out) return E_POINTER;
  *out = self->zoom;
  return S_OK;
}

HRESULT STDMETHODCALLTYPE ctl_put_zoom(Controller* self, double value) {
  enter(self, "put_ZoomFactor", std::to_string(value));
  // Only stored; no event is raised here.
  self->zoom = value;
  return S_OK;
}

HRESULT STDMETHODCALLTYPE ctl_put_bounds_zoom(Controller* self, RECT bounds, double zoom) {
  enter(self, "SetBoundsAndZoomFactor", rect_text(bounds));
  {
    Lock lock(state().mutex);
    self->bounds = bounds;
    self->zoom = zoom;
  }
  place_child(self);
  return S_OK;
}

HRESULT STDMETHODCALLTYPE ctl_move_focus(Controller* self, int reason) {
  // Only logged; focus does not move.
  enter(self, "MoveFocus", std::to_string(reason));
  return S_OK;
}

HRESULT STDMETHODCALLTYPE ctl_parent(Controller* self, HWND* out) {
  enter(self, "get_ParentWindow");
  if (!out) return E_POINTER;
  *out = self->parent;
  return S_OK;
}

HRESULT STDMETHODCALLTYPE ctl_put_parent(Controller* self, HWND parent) {
  enter(self, "put_ParentWindow");
  {
    Lock lock(state().mutex);
    self->parent = parent;
  }
  // Reparents the child window so it stays over the new parent.
  if (self->child) SetParent(self->child, parent);
  return S_OK;
}

HRESULT STDMETHODCALLTYPE ctl_parent_moved(Controller* self) {
  enter(self, "NotifyParentWindowPositionChanged");
  return S_OK;
}

HRESULT STDMETHODCALLTYPE ctl_close(Controller* self) {
  enter(self, "Close");
  {
    Lock lock(state().mutex);
    // A second Close returns at once, so the child is destroyed and handlers released only once.
    if (self->closed) return S_OK;
    self->closed = true;
  }
  if (self->child) DestroyWindow(std::exchange(self->child, nullptr));
  // The handlers of the controller and its webview are released. The objects stay, but
  // live_webview treats the webview as gone from now on.
  release_handlers_of(self);
  if (self->webview) release_handlers_of(self->webview);
  return S_OK;
}

HRESULT STDMETHODCALLTYPE ctl_webview(Controller* self, void** out) {
  enter(self, "get_CoreWebView2");
  if (!out) return E_POINTER;
  hand_out(self->webview, out);
  return S_OK;
}

HRESULT STDMETHODCALLTYPE ctl_background(Controller* self, std::uint32_t* out) {
  enter(self, "get_DefaultBackgroundColor");
  if (!out) return E_POINTER;
  *out = self->background;
  return S_OK;
}

HRESULT STDMETHODCALLTYPE ctl_put_background(Controller* self, std::uint32_t color) {
  enter(self, "put_DefaultBackgroundColor", std::to_string(color));
  self->background = color;
  return S_OK;
}

// ---------------------------------------------------------------- settings

template <int I>
HRESULT STDMETHODCALLTYPE get_setting(Settings* self, BOOL* out) {
  enter(self, (std::string("get_") + kSettingNames[I]).c_str());
  if (!out) return E_POINTER;
  Lock lock(state().mutex);
  *out = self->values[I];
  return S_OK;
}

template <int I>
HRESULT STDMETHODCALLTYPE put_setting(Settings* self, BOOL value) {
  // Any nonzero BOOL is stored as it is and logged as "true".
  enter(self, (std::string("put_") + kSettingNames[I]).c_str(), value ? "true" : "false");
  Lock lock(state().mutex);
  self->values[I] = value;
  return S_OK;
}

HRESULT STDMETHODCALLTYPE get_user_agent(Settings* self, LPWSTR* out) {
  enter(self, "get_UserAgent");
  if (!out) return E_POINTER;
  Lock lock(state().mutex);
  *out = co_string(self->user_agent);
  return S_OK;
}

HRESULT STDMETHODCALLTYPE put_user_agent(Settings* self, LPCWSTR value) {
  enter(self, "put_UserAgent", narrow(value));
  if (!value) return E_POINTER;
  Lock lock(state().mutex);
  self->user_agent = value;
  return S_OK;
}

HRESULT STDMETHODCALLTYPE get_accelerator_keys(Settings* self, BOOL* out) {
  enter(self, "get_AreBrowserAcceleratorKeysEnabled");
  if (!out) return E_POINTER;
  Lock lock(state().mutex);
  *out = self->accelerator_keys;
  return S_OK;
}

HRESULT STDMETHODCALLTYPE put_accelerator_keys(Settings* self, BOOL value) {
  enter(self, "put_AreBrowserAcceleratorKeysEnabled", value ? "true" : "false");
  Lock lock(state().mutex);
  self->accelerator_keys = value;
  return S_OK;
}

HRESULT STDMETHODCALLTYPE get_non_client(Settings* self, BOOL* out) {
  enter(self, "get_IsNonClientRegionSupportEnabled");
  if (!out) return E_POINTER;
  *out = self->non_client_region;
  return S_OK;
}

HRESULT STDMETHODCALLTYPE put_non_client(Settings* self, BOOL value) {
  enter(self, "put_IsNonClientRegionSupportEnabled", value ? "true" : "false");
  Lock lock(state().mutex);
  self->non_client_region = value;
  return S_OK;
}

// ---------------------------------------------------------------- the page

struct Outcome {
  // filtered: a filter matched and the event was raised. responded: a handler put a response.
  // status, reason, headers and content only mean something when responded is true.
  bool filtered = false;
  bool responded = false;
  int status = 0;
  std::wstring reason, headers;
  std::string content;
};

// Reads in 4 KiB pieces until a failure, a non-S_OK success or an empty read. A null stream gives
// empty content.
std::string read_all(IStream* stream) {
  std::string out;
  if (!stream) return out;
  char buffer[4096];
  for (;;) {
    ULONG got = 0;
    HRESULT hr = stream->Read(buffer, sizeof buffer, &got);
    if (FAILED(hr)) break;
    out.append(buffer, got);
    if (hr != S_OK || got == 0) break;
  }
  return out;
}

// One request of the page: through WebResourceRequested when a filter matches.
void load_resource(WebView* webview, std::wstring uri, std::wstring method, int context,
                   std::function<void(Outcome)> done) {
  // Filter contexts of 0 match any context; URIs are compared lowercased with wildcards.
  bool filtered = false;
  {
    Lock lock(state().mutex);
    for (const auto& filter : state().filters)
      filtered = filtered || ((filter.context == 0 || filter.context == context) &&
                              wildcard_match(lower(filter.uri), lower(uri)));
  }
  // Unmatched requests never reach the host, and done runs before this returns.
  if (!filtered) return done(Outcome{});
  auto* request = make<Request>(Kind::request);
  request->uri = uri;
  request->method = std::move(method);
  auto* args = make<ResourceArgs>(Kind::resource_args);
  args->request = request;
  args->context = context;
  // 55 is WebResourceRequested's add slot in event_names.
  raise(webview, 55, args, narrow(uri));
  after_deferrals(args->deferrable, [args, done = std::move(done)] {
    Outcome outcome;
    outcome.filtered = true;
    if (Response* response = args->response) {
      outcome.responded = true;
      outcome.status = response->status;
      outcome.reason = response->reason;
      outcome.headers = response->headers;
      // The stream is read before the runtime's reference goes; finished stops Release from
      // dropping it again.
      outcome.content = read_all(response->content);
      response->finished = true;
      response->in_use = false;
      drop_stream(response);
    }
    done(std::move(outcome));
  });
}

// The value of attribute `name` in one tag's text, or nothing.
std::optional<std::string> attribute(std::string_view tag, std::string_view name) {
  // A match needs whitespace before the name, then '=' and a quote right after it. Unquoted values
  // are not found.
  for (std::size_t at = tag.find(name); at != std::string_view::npos;
       at = tag.find(name, at + 1)) {
    bool starts = at > 0 && (tag[at - 1] == ' ' || tag[at - 1] == '\n' || tag[at - 1] == '\t');
    std::size_t eq = at + name.size();
    if (!starts || eq >= tag.size() || tag[eq] != '=' || eq + 1 >= tag.size()) continue;
    char quote = tag[eq + 1];
    if (quote != '"' && quote != '\'') continue;
    auto end = tag.find(quote, eq + 2);
    if (end == std::string_view::npos) return std::nullopt;
    return std::string(tag.substr(eq + 2, end - eq - 2));
  }
  return std::nullopt;
}

// Same-origin subresources of a document: scripts, links and images.
std::vector<std::pair<std::wstring, int>> subresources(const std::wstring& document,
                                                       std::string_view html) {
  std::vector<std::pair<std::wstring, int>> out;
  std::wstring origin = origin_of(document);
  // With no '/', npos + 1 wraps to 0 and folder is empty.
  std::wstring folder = document.substr(0, document.find_last_of(L'/') + 1);
  for (std::size_t open = html.find('<'); open != std::string_view::npos;
       open = html.find('<', open + 1)) {
    auto close = html.find('>', open);
    if (close == std::string_view::npos) break;
    std::string_view tag = html.substr(open, close - open);
    std::optional<std::string> ref;
    int context = 0;
    if (tag.starts_with("<script")) {
      ref = attribute(tag, "src");
      context = 6;
    } else if (tag.starts_with("<link")) {
      ref = attribute(tag, "href");
      // "stylesheet" anywhere in a link tag gives context 2; other links keep 0.
      context = tag.find("stylesheet") != std::string_view::npos ? 2 : 0;
    } else if (tag.starts_with("<img")) {
      ref = attribute(tag, "src");
      context = 3;
    }
    if (!ref || ref->empty()) continue;
    std::wstring target = widen(*ref);
    // Scheme-relative addresses are skipped.
    if (target.starts_with(L"//")) continue;
    if (target.find(L"://") == std::wstring::npos) {
      // Also skipped: an address with ':' but no "://".
      if (target.find(L':') != std::wstring::npos) continue;  // data:, javascript: …
      if (target.starts_with(L"./")) target = target.substr(2);
      target = target.starts_with(L"/") ? origin + target : folder + target;
    }
    if (origin_of(target) == origin) out.emplace_back(target, context);
  }
  return out;
}

// Status 0 stands for no response.
json::Value loaded_entry(const std::wstring& uri, const Outcome& outcome) {
  json::Object entry;
  entry["uri"] = json::Value(narrow(uri));
  entry["status"] = json::Value(std::int64_t(outcome.responded ? outcome.status : 0));
  return entry;
}

using Loaded = std::shared_ptr<json::Array>;

// One load at a time: each next load starts from the previous load's callback, so a deferral holds
// back all later entries. done runs after the last entry.
void load_subresources(WebView* webview, std::shared_ptr<std::vector<std::pair<std::wstring, int>>> list,
                       std::size_t next, Loaded loaded, std::function<void()> done) {
  if (next >= list->size()) return done();
  auto [uri, context] = (*list)[next];
  load_resource(webview, uri, L"GET", context,
                [=, uri = uri](Outcome outcome) {
                  loaded->push_back(loaded_entry(uri, outcome));
                  load_subresources(webview, list, next + 1, loaded, done);
                });
}

void complete_navigation(WebView* webview, std::uint64_t id, bool success, int status) {
  // The navigation id links this completion to its NavigationStarting.
  auto* args = make<NavigationCompletedArgs>(Kind::navigation_completed_args);
  args->success = success;
  args->status = status;
  args->navigation = id;
  raise(webview, 15, args);
}

void record_navigation(const std::wstring& uri, bool user, bool cancelled, const json::Array& loaded) {
  // Appended under the lock for the state read.
  json::Object entry;
  entry["uri"] = json::Value(narrow(uri));
  entry["userInitiated"] = json::Value(user);
  entry["cancelled"] = json::Value(cancelled);
  entry["loaded"] = json::Value(loaded);
  Lock lock(state().mutex);
  state().navigations.emplace_back(std::move(entry));
}

using NavigationDone = std::function<void(bool cancelled, json::Array loaded)>;

// A navigation of the top document: NavigationStarting, then (unless
// cancelled) the document and its subresources, then NavigationCompleted.
void navigate(WebView* webview, std::wstring uri, bool user, NavigationDone done) {
  // A fresh id from the shared counter, which starts at 1, so 0 never names a document.
  auto* args = make<NavigationStartingArgs>(Kind::navigation_starting_args);
  args->uri = uri;
  args->user = user;
  {
    Lock lock(state().mutex);
    args->navigation = state().next_navigation++;
  }
  raise(webview, 7, args, narrow(uri));
  // Read after all handlers ran; the last put_Cancel wins. A cancelled navigation leaves source
  // and document untouched.
  if (args->cancel) {
    complete_navigation(webview, args->navigation, false, 14);  // OPERATION_CANCELED
    record_navigation(uri, user, true, {});
    return done(true, {});
  }
  {
    // The document counts as created before it loads, so messages posted from here on carry this
    // id. Scripts are counted, not run.
    Lock lock(state().mutex);
    webview->source = uri;
    webview->document = args->navigation;
    webview->page_gone = false;
    state().log.push_back(
        log_entry("Document.Created", std::to_string(state().scripts.size()) + " script(s)"));
  }
  auto loaded = std::make_shared<json::Array>();
  std::uint64_t id = args->navigation;
  // The document loads with context 1 and needs a matching filter and a handler's response.
  load_resource(webview, uri, L"GET", 1, [=](Outcome outcome) {
    loaded->push_back(loaded_entry(uri, outcome));
    // Only 200 to 299 counts: 204 succeeds, 304 fails and is completed with status 16 and no
    // subresources.
    bool success = outcome.responded && outcome.status >= 200 && outcome.status < 300;
    auto list = std::make_shared<std::vector<std::pair<std::wstring, int>>>();
    if (success) *list = subresources(uri, outcome.content);
    load_subresources(webview, list, 0, loaded, [=] {
      complete_navigation(webview, id, success, success ? 0 : 16);
      record_navigation(uri, user, false, *loaded);
      done(false, *loaded);
    });
  });
}

// ---------------------------------------------------------------- webview

HRESULT STDMETHODCALLTYPE wv_settings(WebView* self, void** out) {
  enter(self, "get_Settings");
  if (!out) return E_POINTER;
  hand_out(self->settings, out);
  return S_OK;
}

HRESULT STDMETHODCALLTYPE wv_source(WebView* self, LPWSTR* out) {
  enter(self, "get_Source");
  if (!out) return E_POINTER;
  Lock lock(state().mutex);
  *out = co_string(self->source);
  return S_OK;
}

HRESULT STDMETHODCALLTYPE wv_navigate(WebView* self, LPCWSTR uri) {
  enter(self, "Navigate", narrow(uri));
  if (!uri) return E_POINTER;
  std::wstring target = uri;
  // Posted: NavigationStarting comes from the message loop after Navigate returns, and nobody
  // waits for the result.
  post([self, target] { navigate(self, target, false, [](bool, json::Array) {}); });
  return S_OK;
}

HRESULT STDMETHODCALLTYPE wv_add_script(WebView* self, LPCWSTR script, IUnknown* sink) {
  enter(self, "AddScriptToExecuteOnDocumentCreated");
  if (!script) return E_POINTER;
  std::wstring id;
  {
    Lock lock(state().mutex);
    // Ids run "fake-script-1", "fake-script-2" and so on across the process; the completion is
    // posted and the sink stays referenced until it runs.
    id = L"fake-script-" + std::to_wstring(state().next_script++);
    state().scripts.push_back({id, script});
  }
  if (sink) {
    sink->AddRef();
    post([sink, id] {
      log_call("Completed.AddScriptToExecuteOnDocumentCreated", narrow(id));
      invoke_completed_text(sink, S_OK, id.c_str());
      sink->Release();
    });
  }
  return S_OK;
}

HRESULT STDMETHODCALLTYPE wv_remove_script(WebView* self, LPCWSTR id) {
  enter(self, "RemoveScriptToExecuteOnDocumentCreated", narrow(id));
  if (!id) return E_POINTER;
  Lock lock(state().mutex);
  // An unknown id is not an error.
  std::erase_if(state().scripts, [&](const Script& s) { return s.id == id; });
  return S_OK;
}

HRESULT STDMETHODCALLTYPE wv_execute_script(WebView* self, LPCWSTR script, IUnknown* sink) {
  enter(self, "ExecuteScript");
  if (!script) return E_POINTER;
  {
    Lock lock(state().mutex);
    // Only recorded; the posted completion always reports "null".
    state().executed.push_back(narrow(script));
  }
  if (sink) {
    sink->AddRef();
    post([sink] {
      log_call("Completed.ExecuteScript");
      invoke_completed_text(sink, S_OK, L"null");
      sink->Release();
    });
  }
  return S_OK;
}

HRESULT STDMETHODCALLTYPE wv_reload(WebView* self) {
  enter(self, "Reload");
  std::wstring source;
  bool gone;
  {
    Lock lock(state().mutex);
    // Counted even when source is empty.
    ++state().reloads;
    source = self->source;
    gone = self->page_gone;
  }
  auto reload = [self, source] { navigate(self, source, false, [](bool, json::Array) {}); };
  // After a page process failed, a new one starts first: what the loop runs
  // meanwhile still meets no document.
  if (gone)
    post([reload] { post(reload); });
  else
    post(reload);
  return S_OK;
}

// What the host posted, with the document it reached (0: none, it is lost).
void record_message(const WebView* to, const char* kind, std::string text) {
  Lock lock(state().mutex);
  // Document 0 marks a message the failed page never got; notify_all wakes waiting "messages"
  // reads.
  state().messages.push_back({kind, std::move(text), to->page_gone ? 0 : to->document});
  state().changed.notify_all();
}

HRESULT STDMETHODCALLTYPE wv_post_json(WebView* self, LPCWSTR message) {
  // narrow maps null to empty text, so this comes before the null check.
  std::string text = narrow(message);
  enter(self, "PostWebMessageAsJson", text);
  if (!message) return E_POINTER;
  // Invalid JSON is refused with E_INVALIDARG and not recorded as a message; the error keeps at
  // most 200 bytes of it.
  if (!json::parse(text)) {
    record_error("PostWebMessageAsJson was given text that is not JSON: " + text.substr(0, 200));
    return E_INVALIDARG;
  }
  record_message(self, "json", std::move(text));
  return S_OK;
}

HRESULT STDMETHODCALLTYPE wv_post_string(WebView* self, LPCWSTR message) {
  enter(self, "PostWebMessageAsString");
  if (!message) return E_POINTER;
  record_message(self, "string", narrow(message));
  return S_OK;
}

HRESULT STDMETHODCALLTYPE wv_process_id(WebView* self, std::uint32_t* out) {
  enter(self, "get_BrowserProcessId");
  if (!out) return E_POINTER;
  *out = GetCurrentProcessId();
  return S_OK;
}

HRESULT STDMETHODCALLTYPE wv_add_filter(WebView* self, LPCWSTR uri, int context) {
  enter(self, "AddWebResourceRequestedFilter", narrow(uri) + " " + std::to_string(context));
  if (!uri) return E_POINTER;
  Lock lock(state().mutex);
  // Duplicates are kept.
  state().filters.push_back({uri, context});
  return S_OK;
}

HRESULT STDMETHODCALLTYPE wv_remove_filter(WebView* self, LPCWSTR uri, int context) {
  enter(self, "RemoveWebResourceRequestedFilter", narrow(uri) + " " + std::to_string(context));
  if (!uri) return E_POINTER;
  Lock lock(state().mutex);
  // Needs the exact URI text and context; every equal entry goes.
  std::erase_if(state().filters,
                [&](const Filter& f) { return f.uri == uri && f.context == context; });
  return S_OK;
}

HRESULT STDMETHODCALLTYPE wv_environment(WebView* self, void** out) {
  enter(self, "get_Environment");
  if (!out) return E_POINTER;
  hand_out(self->environment, out);
  return S_OK;
}

// ---------------------------------------------------------------- event arguments

HRESULT out_text(LPWSTR* out, std::wstring_view text) {
  // Any text, even empty, is copied into a new CoTaskMem string the caller frees.
  if (!out) return E_POINTER;
  *out = co_string(text);
  return S_OK;
}

HRESULT out_bool(BOOL* out, BOOL value) {
  if (!out) return E_POINTER;
  *out = value;
  return S_OK;
}

HRESULT STDMETHODCALLTYPE msg_source(MessageArgs* self, LPWSTR* out) {
  enter(self, "get_Source");
  return out_text(out, self->source);
}

HRESULT STDMETHODCALLTYPE msg_json(MessageArgs* self, LPWSTR* out) {
  enter(self, "get_WebMessageAsJson");
  return out_text(out, self->json);
}

HRESULT STDMETHODCALLTYPE msg_string(MessageArgs* self, LPWSTR* out) {
  enter(self, "TryGetWebMessageAsString");
  if (!out) return E_POINTER;
  // With no string form, out is set to null and E_INVALIDARG returned, as for a JSON message that
  // is not a string.
  if (!self->text) {
    *out = nullptr;
    return E_INVALIDARG;
  }
  return out_text(out, *self->text);
}

HRESULT STDMETHODCALLTYPE nav_uri(NavigationStartingArgs* self, LPWSTR* out) {
  enter(self, "get_Uri");
  return out_text(out, self->uri);
}

HRESULT STDMETHODCALLTYPE nav_user(NavigationStartingArgs* self, BOOL* out) {
  enter(self, "get_IsUserInitiated");
  return out_bool(out, self->user);
}

HRESULT STDMETHODCALLTYPE nav_redirected(NavigationStartingArgs* self, BOOL* out) {
  enter(self, "get_IsRedirected");
  // Navigations of the fake are never redirects.
  return out_bool(out, FALSE);
}

HRESULT STDMETHODCALLTYPE nav_cancel(NavigationStartingArgs* self, BOOL* out) {
  enter(self, "get_Cancel");
  return out_bool(out, self->cancel);
}

HRESULT STDMETHODCALLTYPE nav_put_cancel(NavigationStartingArgs* self, BOOL value) {
  enter(self, "put_Cancel", value ? "true" : "false");
  // The last handler's value wins; navigate reads it after the raise.
  self->cancel = value;
  return S_OK;
}

HRESULT STDMETHODCALLTYPE nav_id(NavigationStartingArgs* self, std::uint64_t* out) {
  enter(self, "get_NavigationId");
  if (!out) return E_POINTER;
  *out = self->navigation;
  return S_OK;
}

HRESULT STDMETHODCALLTYPE done_success(NavigationCompletedArgs* self, BOOL* out) {
  enter(self, "get_IsSuccess");
  return out_bool(out, self->success);
}

HRESULT STDMETHODCALLTYPE done_status(NavigationCompletedArgs* self, int* out) {
  enter(self, "get_WebErrorStatus");
  if (!out) return E_POINTER;
  *out = self->status;
  return S_OK;
}

HRESULT STDMETHODCALLTYPE done_id(NavigationCompletedArgs* self, std::uint64_t* out) {
  enter(self, "get_NavigationId");
  if (!out) return E_POINTER;
  *out = self->navigation;
  return S_OK;
}

HRESULT STDMETHODCALLTYPE nw_uri(NewWindowArgs* self, LPWSTR* out) {
  enter(self, "get_Uri");
  return out_text(out, self->uri);
}

HRESULT STDMETHODCALLTYPE nw_put_new_window(NewWindowArgs* self, IUnknown* webview) {
  enter(self, "put_NewWindow");
  // Stored without AddRef.
  self->new_window = webview;
  return S_OK;
}

HRESULT STDMETHODCALLTYPE nw_new_window(NewWindowArgs* self, void** out) {
  enter(self, "get_NewWindow");
  if (!out) return E_POINTER;
  *out = nullptr;
  return S_OK;
}

HRESULT STDMETHODCALLTYPE nw_put_handled(NewWindowArgs* self, BOOL value) {
  enter(self, "put_Handled", value ? "true" : "false");
  self->handled = value;
  return S_OK;
}

HRESULT STDMETHODCALLTYPE nw_handled(NewWindowArgs* self, BOOL* out) {
  enter(self, "get_Handled");
  return out_bool(out, self->handled);
}

HRESULT STDMETHODCALLTYPE nw_user(NewWindowArgs* self, BOOL* out) {
  enter(self, "get_IsUserInitiated");
  return out_bool(out, self->user);
}

HRESULT STDMETHODCALLTYPE nw_deferral(NewWindowArgs* self, void** out) {
  enter(self, "GetDeferral");
  return make_deferral(self->deferrable, out);
}

HRESULT STDMETHODCALLTYPE res_request(ResourceArgs* self, void** out) {
  enter(self, "get_Request");
  if (!out) return E_POINTER;
  hand_out(self->request, out);
  return S_OK;
}

HRESULT STDMETHODCALLTYPE res_response(ResourceArgs* self, void** out) {
  enter(self, "get_Response");
  if (!out) return E_POINTER;
  // No response put yet gives S_OK with null.
  if (!self->response) {
    *out = nullptr;
    return S_OK;
  }
  hand_out(self->response, out);
  return S_OK;
}

HRESULT STDMETHODCALLTYPE res_put_response(ResourceArgs* self, Response* response) {
  enter(self, "put_Response");
  // Only a Response is accepted; anything else is refused before any state changes.
  if (response && response->kind != Kind::response) {
    record_error("put_Response was given an object that is not a WebResourceResponse");
    return E_INVALIDARG;
  }
  Response* previous = std::exchange(self->response, response);
  // The new response is marked in use. The one it replaces loses that mark and, when the host
  // holds no reference to it either, its stream is dropped now. Putting the same response again
  // changes nothing, and null just detaches the old one.
  if (response) response->in_use = true;
  if (previous && previous != response) {
    previous->in_use = false;
    if (previous->refs == 0) drop_stream(previous);
  }
  return S_OK;
}

HRESULT STDMETHODCALLTYPE res_deferral(ResourceArgs* self, void** out) {
  enter(self, "GetDeferral");
  return make_deferral(self->deferrable, out);
}

HRESULT STDMETHODCALLTYPE res_context(ResourceArgs* self, int* out) {
  enter(self, "get_ResourceContext");
  if (!out) return E_POINTER;
  *out = self->context;
  return S_OK;
}

HRESULT STDMETHODCALLTYPE req_uri(Request* self, LPWSTR* out) {
  enter(self, "get_Uri");
  return out_text(out, self->uri);
}

HRESULT STDMETHODCALLTYPE req_put_uri(Request* self, LPCWSTR uri) {
  enter(self, "put_Uri", narrow(uri));
  if (!uri) return E_POINTER;
  self->uri = uri;
  return S_OK;
}

HRESULT STDMETHODCALLTYPE req_method(Request* self, LPWSTR* out) {
  enter(self, "get_Method");
  return out_text(out, self->method);
}

HRESULT STDMETHODCALLTYPE req_put_method(Request* self, LPCWSTR method) {
  enter(self, "put_Method", narrow(method));
  if (!method) return E_POINTER;
  self->method = method;
  return S_OK;
}

HRESULT STDMETHODCALLTYPE req_content(Request* self, void** out) {
  enter(self, "get_Content");
  if (!out) return E_POINTER;
  *out = nullptr;
  return S_OK;
}

HRESULT STDMETHODCALLTYPE resp_content(Response* self, void** out) {
  enter(self, "get_Content");
  if (!out) return E_POINTER;
  // The host gets its own reference and must release it before the runtime reads the response, or
  // drop_stream records an error.
  if (self->content) self->content->AddRef();
  *out = self->content;
  return S_OK;
}

HRESULT STDMETHODCALLTYPE resp_put_content(Response* self, IStream* content) {
  enter(self, "put_Content");
  // The new stream is referenced before the old one is released, so putting the same stream again
  // keeps it alive.
  if (content) content->AddRef();
  if (IStream* previous = std::exchange(self->content, content)) previous->Release();
  return S_OK;
}

HRESULT STDMETHODCALLTYPE resp_status(Response* self, int* out) {
  enter(self, "get_StatusCode");
  if (!out) return E_POINTER;
  *out = self->status;
  return S_OK;
}

HRESULT STDMETHODCALLTYPE resp_put_status(Response* self, int status) {
  enter(self, "put_StatusCode", std::to_string(status));
  self->status = status;
  return S_OK;
}

HRESULT STDMETHODCALLTYPE resp_reason(Response* self, LPWSTR* out) {
  enter(self, "get_ReasonPhrase");
  return out_text(out, self->reason);
}

HRESULT STDMETHODCALLTYPE resp_put_reason(Response* self, LPCWSTR reason) {
  enter(self, "put_ReasonPhrase", narrow(reason));
  if (!reason) return E_POINTER;
  self->reason = reason;
  return S_OK;
}

HRESULT STDMETHODCALLTYPE deferral_complete(Deferral* self) {
  enter(self, "Complete");
  // A second Complete is an error and leaves pending unchanged.
  if (self->completed) {
    record_error(describe(self) + " was completed twice");
    return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
  }
  self->completed = true;
  Deferrable* owner = self->owner;
  // The last completion posts the continuation instead of running it, so it runs from the message
  // loop after the host's handler has returned. exchange leaves resume empty so it cannot run
  // twice.
  if (--owner->pending == 0 && owner->resume) post(std::exchange(owner->resume, nullptr));
  return S_OK;
}

HRESULT STDMETHODCALLTYPE failed_kind(ProcessFailedArgs* self, int* out) {
  enter(self, "get_ProcessFailedKind");
  if (!out) return E_POINTER;
  *out = self->failure;
  return S_OK;
}

HRESULT STDMETHODCALLTYPE menu_items(ContextMenuArgs* self, void** out) {
  enter(self, "get_MenuItems");
  if (!out) return E_POINTER;
  hand_out(self->items, out);
  return S_OK;
}

HRESULT STDMETHODCALLTYPE menu_target(ContextMenuArgs* self, void** out) {
  enter(self, "get_ContextMenuTarget");
  if (!out) return E_POINTER;
  hand_out(self->target, out);
  return S_OK;
}

HRESULT STDMETHODCALLTYPE menu_location(ContextMenuArgs* self, POINT* out) {
  enter(self, "get_Location");
  if (!out) return E_POINTER;
  *out = POINT{100, 100};
  return S_OK;
}

HRESULT STDMETHODCALLTYPE menu_put_selected(ContextMenuArgs* self, int command) {
  enter(self, "put_SelectedCommandId", std::to_string(command));
  self->selected = command;
  return S_OK;
}

HRESULT STDMETHODCALLTYPE menu_selected(ContextMenuArgs* self, int* out) {
  enter(self, "get_SelectedCommandId");
  if (!out) return E_POINTER;
  *out = self->selected;
  return S_OK;
}

HRESULT STDMETHODCALLTYPE menu_put_handled(ContextMenuArgs* self, BOOL value) {
  enter(self, "put_Handled", value ? "true" : "false");
  self->handled = value;
  return S_OK;
}

HRESULT STDMETHODCALLTYPE menu_handled(ContextMenuArgs* self, BOOL* out) {
  enter(self, "get_Handled");
  return out_bool(out, self->handled);
}

HRESULT STDMETHODCALLTYPE menu_deferral(ContextMenuArgs* self, void** out) {
  enter(self, "GetDeferral");
  return make_deferral(self->deferrable, out);
}

HRESULT STDMETHODCALLTYPE target_kind(ContextMenuTarget* self, int* out) {
  enter(self, "get_Kind");
  if (!out) return E_POINTER;
  *out = 0;  // PAGE
  return S_OK;
}

HRESULT STDMETHODCALLTYPE target_editable(ContextMenuTarget* self, BOOL* out) {
  enter(self, "get_IsEditable");
  return out_bool(out, self->editable);
}

HRESULT STDMETHODCALLTYPE target_main_frame(ContextMenuTarget* self, BOOL* out) {
  enter(self, "get_IsRequestedForMainFrame");
  return out_bool(out, TRUE);
}

HRESULT STDMETHODCALLTYPE target_page(ContextMenuTarget* self, LPWSTR* out) {
  enter(self, "get_PageUri");
  return out_text(out, self->page);
}

// Slots 8, 10, 12 and 14: the target has no link, link text, source or selection.
template <std::size_t Slot>
HRESULT STDMETHODCALLTYPE target_has_none(ContextMenuTarget* self, BOOL* out) {
  static constexpr const char* names[] = {"get_HasLinkUri", "get_HasLinkText", "get_HasSourceUri",
                                          "get_HasSelection"};
  // The slot picks the name by (Slot - 8) / 2: 8 gives 0, 10 gives 1, 12 gives 2 and 14 gives 3.
  enter(self, names[(Slot - 8) / 2]);
  return out_bool(out, FALSE);
}

HRESULT STDMETHODCALLTYPE items_count(ContextMenuItems* self, UINT32* out) {
  enter(self, "get_Count");
  if (!out) return E_POINTER;
  *out = UINT32(self->items.size());
  return S_OK;
}

HRESULT STDMETHODCALLTYPE items_at(ContextMenuItems* self, UINT32 index, void** out) {
  enter(self, "GetValueAtIndex", std::to_string(index));
  if (!out) return E_POINTER;
  // Out of range gives null and E_INVALIDARG.
  if (index >= self->items.size()) {
    *out = nullptr;
    return E_INVALIDARG;
  }
  hand_out(self->items[index], out);
  return S_OK;
}

HRESULT STDMETHODCALLTYPE items_remove(ContextMenuItems* self, UINT32 index) {
  enter(self, "RemoveValueAtIndex", std::to_string(index));
  if (index >= self->items.size()) return E_INVALIDARG;
  self->items.erase(self->items.begin() + std::ptrdiff_t(index));
  return S_OK;
}

HRESULT STDMETHODCALLTYPE items_insert(ContextMenuItems* self, UINT32 index, Object* item) {
  enter(self, "InsertValueAtIndex", std::to_string(index));
  // index equal to the size appends. Objects of another kind are refused. Items are kept as plain
  // pointers, without AddRef.
  if (!item || item->kind != Kind::context_menu_item || index > self->items.size())
    return E_INVALIDARG;
  self->items.insert(self->items.begin() + std::ptrdiff_t(index),
                     static_cast<ContextMenuItem*>(item));
  return S_OK;
}

HRESULT STDMETHODCALLTYPE item_name(ContextMenuItem* self, LPWSTR* out) {
  enter(self, "get_Name");
  return out_text(out, self->name);
}

HRESULT STDMETHODCALLTYPE item_label(ContextMenuItem* self, LPWSTR* out) {
  enter(self, "get_Label");
  // The label is the same text as the name.
  return out_text(out, self->name);
}

HRESULT STDMETHODCALLTYPE item_command(ContextMenuItem* self, int* out) {
  enter(self, "get_CommandId");
  if (!out) return E_POINTER;
  *out = self->command;
  return S_OK;
}

HRESULT STDMETHODCALLTYPE item_kind(ContextMenuItem* self, int* out) {
  enter(self, "get_Kind");
  if (!out) return E_POINTER;
  *out = self->item_kind;
  return S_OK;
}

HRESULT STDMETHODCALLTYPE item_enabled(ContextMenuItem* self, BOOL* out) {
  enter(self, "get_IsEnabled");
  return out_bool(out, TRUE);
}

HRESULT STDMETHODCALLTYPE item_children(ContextMenuItem* self, void** out) {
  enter(self, "get_Children");
  if (!out) return E_POINTER;
  *out = nullptr;  // no submenus
  return S_OK;
}

// ---------------------------------------------------------------- vtables

template <Kind K, int Add>
void event_pair(Vtable<K>& table) {
  // The add method goes at Add and the remove method at Add + 1, the layout event_names assumes.
  table.set(Add, &add_event<Add>);
  table.set(Add + 1, &remove_event<Add>);
}

// Sets every listed pair through a fold expression, in the order given.
template <Kind K, int... Adds>
void event_pairs(Vtable<K>& table) {
  (event_pair<K, Adds>(table), ...);
}

template <std::size_t... I>
void settings_slots(Vtable<Kind::settings>& table, std::index_sequence<I...>) {
  (table.set(3 + 2 * I, &get_setting<int(I)>), ...);
  (table.set(4 + 2 * I, &put_setting<int(I)>), ...);
}

// Each table is built on the first call and kept for the process; every object of a kind shares
// its table. An unknown kind gives null.
const Fn* vtable(Kind kind) {
  static const auto environment = [] {
    Vtable<Kind::environment> t;
    t.set(3, &env_create_controller);
    t.set(4, &env_create_response);
    t.set(5, &env_browser_version);
    event_pairs<Kind::environment, 6>(t);
    return t;
  }();
  static const auto controller = [] {
    Vtable<Kind::controller> t;
    t.set(3, &ctl_is_visible);
    t.set(4, &ctl_put_visible);
    t.set(5, &ctl_bounds);
    t.set(6, &ctl_put_bounds);
    t.set(7, &ctl_zoom);
    t.set(8, &ctl_put_zoom);
    t.set(11, &ctl_put_bounds_zoom);
    t.set(12, &ctl_move_focus);
    event_pairs<Kind::controller, 9, 13, 15, 17, 19>(t);
    t.set(21, &ctl_parent);
    t.set(22, &ctl_put_parent);
    t.set(23, &ctl_parent_moved);
    t.set(24, &ctl_close);
    t.set(25, &ctl_webview);
    t.set(26, &ctl_background);
    t.set(27, &ctl_put_background);
    return t;
  }();
  static const auto webview = [] {
    Vtable<Kind::webview> t;
    t.set(3, &wv_settings);
    t.set(4, &wv_source);
    t.set(5, &wv_navigate);
    event_pairs<Kind::webview, 7, 9, 11, 13, 15, 17, 19, 21, 23, 25, 34, 44, 46, 52, 55, 59, 61,
                64, 100>(t);
    t.set(27, &wv_add_script);
    t.set(28, &wv_remove_script);
    t.set(29, &wv_execute_script);
    t.set(31, &wv_reload);
    t.set(32, &wv_post_json);
    t.set(33, &wv_post_string);
    t.set(37, &wv_process_id);
    t.set(57, &wv_add_filter);
    t.set(58, &wv_remove_filter);
    t.set(67, &wv_environment);
    return t;
  }();
  static const auto settings = [] {
    Vtable<Kind::settings> t;
    // 9 must match the length of kSettingNames and values.
    settings_slots(t, std::make_index_sequence<9>());
    t.set(21, &get_user_agent);
    t.set(22, &put_user_agent);
    t.set(23, &get_accelerator_keys);
    t.set(24, &put_accelerator_keys);
    t.set(37, &get_non_client);
    t.set(38, &put_non_client);
    return t;
  }();
  static const auto message_args = [] {
    Vtable<Kind::message_args> t;
    t.set(3, &msg_source);
    t.set(4, &msg_json);
    t.set(5, &msg_string);
    return t;
  }();
  static const auto navigation_starting = [] {
    Vtable<Kind::navigation_starting_args> t;
    t.set(3, &nav_uri);
    t.set(4, &nav_user);
    t.set(5, &nav_redirected);
    t.set(7, &nav_cancel);
    t.set(8, &nav_put_cancel);
    t.set(9, &nav_id);
    return t;
  }();
  static const auto navigation_completed = [] {
    Vtable<Kind::navigation_completed_args> t;
    t.set(3, &done_success);
    t.set(4, &done_status);
    t.set(5, &done_id);
    return t;
  }();
  static const auto new_window = [] {
    Vtable<Kind::new_window_args> t;
    t.set(3, &nw_uri);
    t.set(4, &nw_put_new_window);
    t.set(5, &nw_new_window);
    t.set(6, &nw_put_handled);
    t.set(7, &nw_handled);
    t.set(8, &nw_user);
    t.set(9, &nw_deferral);
    return t;
  }();
  static const auto resource_args = [] {
    Vtable<Kind::resource_args> t;
    t.set(3, &res_request);
    t.set(4, &res_response);
    t.set(5, &res_put_response);
    t.set(6, &res_deferral);
    t.set(7, &res_context);
    return t;
  }();
  static const auto request = [] {
    Vtable<Kind::request> t;
    t.set(3, &req_uri);
    t.set(4, &req_put_uri);
    t.set(5, &req_method);
    t.set(6, &req_put_method);
    t.set(7, &req_content);
    return t;
  }();
  static const auto response = [] {
    Vtable<Kind::response> t;
    t.set(3, &resp_content);
    t.set(4, &resp_put_content);
    t.set(6, &resp_status);
    t.set(7, &resp_put_status);
    t.set(8, &resp_reason);
    t.set(9, &resp_put_reason);
    return t;
  }();
  static const auto deferral = [] {
    Vtable<Kind::deferral> t;
    t.set(3, &deferral_complete);
    return t;
  }();
  static const auto process_failed = [] {
    Vtable<Kind::process_failed_args> t;
    t.set(3, &failed_kind);
    return t;
  }();
  static const auto context_menu_args = [] {
    Vtable<Kind::context_menu_args> t;
    t.set(3, &menu_items);
    t.set(4, &menu_target);
    t.set(5, &menu_location);
    t.set(6, &menu_put_selected);
    t.set(7, &menu_selected);
    t.set(8, &menu_put_handled);
    t.set(9, &menu_handled);
    t.set(10, &menu_deferral);
    return t;
  }();
  static const auto context_menu_target = [] {
    Vtable<Kind::context_menu_target> t;
    t.set(3, &target_kind);
    t.set(4, &target_editable);
    t.set(5, &target_main_frame);
    t.set(6, &target_page);
    t.set(7, &target_page);  // FrameUri: the main frame's
    t.set(8, &target_has_none<8>);
    t.set(10, &target_has_none<10>);
    t.set(12, &target_has_none<12>);
    t.set(14, &target_has_none<14>);
    return t;
  }();
  static const auto context_menu_items = [] {
    Vtable<Kind::context_menu_items> t;
    t.set(3, &items_count);
    t.set(4, &items_at);
    t.set(5, &items_remove);
    t.set(6, &items_insert);
    return t;
  }();
  static const auto context_menu_item = [] {
    Vtable<Kind::context_menu_item> t;
    t.set(3, &item_name);
    t.set(4, &item_label);
    t.set(5, &item_command);
    t.set(8, &item_kind);
    t.set(10, &item_enabled);
    t.set(13, &item_children);
    return t;
  }();
  switch (kind) {
    case Kind::environment: return environment.slots.data();
    case Kind::controller: return controller.slots.data();
    case Kind::webview: return webview.slots.data();
    case Kind::settings: return settings.slots.data();
    case Kind::message_args: return message_args.slots.data();
    case Kind::navigation_starting_args: return navigation_starting.slots.data();
    case Kind::navigation_completed_args: return navigation_completed.slots.data();
    case Kind::new_window_args: return new_window.slots.data();
    case Kind::resource_args: return resource_args.slots.data();
    case Kind::request: return request.slots.data();
    case Kind::response: return response.slots.data();
    case Kind::deferral: return deferral.slots.data();
    case Kind::process_failed_args: return process_failed.slots.data();
    case Kind::context_menu_args: return context_menu_args.slots.data();
    case Kind::context_menu_target: return context_menu_target.slots.data();
    case Kind::context_menu_items: return context_menu_items.slots.data();
    case Kind::context_menu_item: return context_menu_item.slots.data();
    case Kind::count: break;
  }
  return nullptr;
}

template <class T>
T* make(Kind kind) {
  // The vtable and kind are set before the lock; only the id and the registry append need it. Ids
  // start at 1.
  auto* object = new T();
  object->vtbl = vtable(kind);
  object->kind = kind;
  Lock lock(state().mutex);
  object->id = state().next_id++;
  state().objects.push_back(object);
  return object;
}

// ---------------------------------------------------------------- control

json::Object failure(std::string text) {
  json::Object reply;
  reply["ok"] = json::Value(false);
  reply["error"] = json::Value(std::move(text));
  return reply;
}

// Adds "ok": true to the given members, overwriting any "ok" already there.
json::Object success(json::Object reply = {}) {
  reply["ok"] = json::Value(true);
  return reply;
}

const json::Value* member(const json::Object& request, std::string_view name) {
  auto found = request.find(name);
  return found == request.end() ? nullptr : &found->second;
}

std::string text_field(const json::Object& request, std::string_view name,
                       std::string fallback = {}) {
  const json::Value* value = member(request, name);
  // The fallback is used when the member is missing or not a string.
  return value && value->as_string() ? *value->as_string() : fallback;
}

bool flag_field(const json::Object& request, std::string_view name, bool fallback) {
  const json::Value* value = member(request, name);
  return value && value->as_bool() ? *value->as_bool() : fallback;
}

std::int64_t number_field(const json::Object& request, std::string_view name,
                          std::int64_t fallback) {
  const json::Value* value = member(request, name);
  if (!value) return fallback;
  // A double is truncated toward zero: 2.9 gives 2 and -2.9 gives -2. Any non-number falls back.
  if (auto* i = std::get_if<std::int64_t>(&value->data)) return *i;
  if (auto* u = std::get_if<std::uint64_t>(&value->data)) return std::int64_t(*u);
  if (auto* d = std::get_if<double>(&value->data)) return std::int64_t(*d);
  return fallback;
}

using Reply = std::function<void(json::Object)>;

// 120000 ms, reported in the timeout text as 120 s.
constexpr DWORD kActionTimeoutMs = 120000;

// Runs `action` on the apartment thread and waits until it replies. On the
// apartment thread itself the wait pumps its messages.
json::Object run_action(const std::string& op, std::function<void(Reply)> action) {
  struct Wait {
    std::mutex mutex;
    std::condition_variable done;
    std::optional<json::Object> reply;
  };
  // The Wait is shared with the posted task, so a reply that arrives after a timeout still writes
  // into a living object.
  auto wait = std::make_shared<Wait>();
  DWORD apartment;
  {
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
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kActionTimeoutMs);
  // On the apartment thread the posted task can only run through this thread's own message loop,
  // so the wait pumps messages instead of blocking.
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
        // WM_QUIT is held back until the wait ends and then posted again, so the host's own loop
        // still sees it.
        if (message.message == WM_QUIT) {
          quit = true;
          continue;
        }
        TranslateMessage(&message);
        DispatchMessageW(&message);
      } else {
        // Sleeps at most 50 ms for new input, so the deadline is checked at least that often.
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
      }
    }
    if (quit) PostQuitMessage(0);
  } else {
    std::unique_lock lock(wait->mutex);
    // Other threads block on the condition variable until a reply comes or the deadline passes.
    wait->done.wait_until(lock, deadline, [&] { return wait->reply.has_value(); });
  }
  std::lock_guard lock(wait->mutex);
  if (!wait->reply)
    return failure("timed out after " + std::to_string(kActionTimeoutMs / 1000) +
                   " s waiting for the host to finish handling " + op +
                   " (is its message loop running? a deferral not completed?)");
  // An action's reply gets "ok": true added.
  return success(std::move(*wait->reply));
}

WebView* live_webview() {
  Lock lock(state().mutex);
  WebView* webview = state().webview;
  // Null after Close. When state().webview is set, create_controller has also set its controller.
  return webview && !webview->controller->closed ? webview : nullptr;
}

// The menu the runtime would show on a right click: in a text field or on the
// page, as Chromium builds them; "separator" names a separator.
std::vector<std::string> default_menu(bool editable) {
  if (editable)
    return {"emoji",     "separator",  "undo",          "redo",   "separator",
            "cut",       "copy",       "paste",         "pasteAndMatchStyle", "selectAll",
            "separator", "spellCheck", "writingDirection", "separator", "inspectElement"};
  return {"back",   "forward", "reload",     "separator",     "saveAs",
          "print",  "share",   "webCapture", "separator",     "inspectElement"};
}

json::Object context_menu(WebView* webview, const json::Object& request) {
  bool editable = flag_field(request, "editable", false);
  std::vector<std::string> names;
  // An "items" array names the menu, and non-string entries are skipped; without it, the default
  // menu for an editable field or the page is used.
  if (auto listed = member(request, "items"); listed && listed->as_array()) {
    for (const auto& name : *listed->as_array())
      if (name.as_string()) names.push_back(*name.as_string());
  } else {
    names = default_menu(editable);
  }
  return run_action("context_menu", [webview, editable, names](Reply reply) {
    bool menus;
    std::wstring page;
    {
      Lock lock(state().mutex);
      // Read inside the task, so the setting at run time counts.
      menus = webview->settings->values[5];  // AreDefaultContextMenusEnabled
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
    // Command ids start at 50100 and rise by one per item, separators included: the third item
    // gets 50102.
    int command = 50100;
    for (const auto& name : names) {
      auto* item = make<ContextMenuItem>(Kind::context_menu_item);
      item->name = widen(name);
      // A "separator" item gets kind 3, every other item kind 0.
      item->item_kind = name == "separator" ? 3 : 0;
      item->command = command++;
      args->items->items.push_back(item);
    }
    // 100 is ContextMenuRequested's add slot.
    int handlers = raise(webview, 100, args, editable ? "editable" : "page");
    after_deferrals(args->deferrable, [args, handlers, reply] {
      json::Object out;
      out["handlers"] = json::Value(std::int64_t(handlers));
      out["handled"] = json::Value(bool(args->handled));
      json::Array shown;
      // A handled menu shows nothing. Otherwise every item name that remains is shown, in the
      // order the handlers left them, separators included.
      if (!args->handled)
        for (const auto* item : args->items->items) shown.push_back(json::Value(narrow(item->name)));
      out["shown"] = json::Value(std::move(shown));
      reply(std::move(out));
    });
  });
}

json::Object page_action(const std::string& op, const json::Object& request) {
  WebView* webview = live_webview();
  if (!webview) return failure("there is no open webview to act in");
  if (op == "post") {
    auto* args = make<MessageArgs>(Kind::message_args);
    {
      Lock lock(state().mutex);
      // The source defaults to the current page and can be overridden by "source".
      args->source = webview->source;
    }
    if (auto source = member(request, "source"); source && source->as_string())
      args->source = widen(*source->as_string());
    // "string" gives both forms: {"string":"hi"} yields the text hi and the JSON "\"hi\"".
    // "message" carries any JSON value and has a text form only when it is a string.
    if (auto text = member(request, "string"); text && text->as_string()) {
      args->text = widen(*text->as_string());
      args->json = widen(json::write_compact(*text));
    } else if (auto message = member(request, "message")) {
      args->json = widen(json::write_compact(*message));
      if (message->as_string()) args->text = widen(*message->as_string());
    } else {
      return failure("post needs a message or a string");
    }
    return run_action(op, [webview, args](Reply reply) {
      json::Object out;
      bool enabled;
      {
        Lock lock(state().mutex);
        enabled = webview->settings->values[1];  // IsWebMessageEnabled
      }
      // 34 is WebMessageReceived's add slot. With web messages off, nothing is raised and the
      // reply counts 0 handlers.
      out["handlers"] = json::Value(std::int64_t(enabled ? raise(webview, 34, args) : 0));
      reply(std::move(out));
    });
  }
  if (op == "navigate") {
    std::wstring uri = widen(text_field(request, "uri"));
    // userInitiated defaults to true here, while the host's own Navigate always passes false.
    bool user = flag_field(request, "userInitiated", true);
    return run_action(op, [webview, uri, user](Reply reply) {
      navigate(webview, uri, user, [reply](bool cancelled, json::Array loaded) {
        json::Object out;
        out["cancelled"] = json::Value(cancelled);
        out["loaded"] = json::Value(std::move(loaded));
        reply(std::move(out));
      });
    });
  }
  if (op == "frame_navigate") {
    std::wstring uri = widen(text_field(request, "uri"));
    return run_action(op, [webview, uri](Reply reply) {
      // Only FrameNavigationStarting, slot 17, is raised; source, document and completion events
      // are untouched. Its id comes from the same counter as top-level navigations.
      auto* args = make<NavigationStartingArgs>(Kind::navigation_starting_args);
      args->uri = uri;
      {
        Lock lock(state().mutex);
        args->navigation = state().next_navigation++;
      }
      json::Object out;
      out["handlers"] = json::Value(std::int64_t(raise(webview, 17, args, narrow(uri))));
      out["cancelled"] = json::Value(bool(args->cancel));
      reply(std::move(out));
    });
  }
  if (op == "new_window") {
    std::wstring uri = widen(text_field(request, "uri"));
    bool user = flag_field(request, "userInitiated", true);
    return run_action(op, [webview, uri, user](Reply reply) {
      auto* args = make<NewWindowArgs>(Kind::new_window_args);
      args->uri = uri;
      args->user = user;
      // 44 is NewWindowRequested's add slot.
      raise(webview, 44, args, narrow(uri));
      after_deferrals(args->deferrable, [args, reply] {
        json::Object out;
        out["handled"] = json::Value(bool(args->handled));
        out["newWindow"] = json::Value(args->new_window != nullptr);
        // popup is true exactly when the host neither handled the request nor supplied a new
        // window.
        out["popup"] = json::Value(!args->handled && !args->new_window);
        reply(std::move(out));
      });
    });
  }
  if (op == "request") {
    std::wstring uri = widen(text_field(request, "uri"));
    // Defaults: context 0 and method GET.
    int context = int(number_field(request, "context", 0));
    std::wstring method = widen(text_field(request, "method", "GET"));
    return run_action(op, [webview, uri, method, context](Reply reply) {
      load_resource(webview, uri, method, context, [reply](Outcome outcome) {
        json::Object out;
        out["filtered"] = json::Value(outcome.filtered);
        if (!outcome.responded) {
          out["response"] = json::Value();
        } else {
          json::Object response;
          response["status"] = json::Value(std::int64_t(outcome.status));
          response["reason"] = json::Value(narrow(outcome.reason));
          response["headers"] = json::Value(narrow(outcome.headers));
          std::string type;
          std::string headers = narrow(outcome.headers);
          // The headers are split on '\n', and a trailing '\r' is dropped. The name before ':' is
          // compared case-insensitively, and leading spaces are trimmed from the value. Example:
          // "Content-Type: text/html\r\nX-A: 1" gives contentType "text/html". A later
          // Content-Type line overrides an earlier one.
          for (std::size_t at = 0; at < headers.size();) {
            auto end = headers.find('\n', at);
            std::string line = headers.substr(at, end == std::string::npos ? end : end - at);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            auto colon = line.find(':');
            std::string name = line.substr(0, colon);
            for (auto& c : name) c = char(std::tolower(static_cast<unsigned char>(c)));
            if (colon != std::string::npos && name == "content-type") {
              type = line.substr(colon + 1);
              type.erase(0, type.find_first_not_of(' '));
            }
            if (end == std::string::npos) break;
            at = end + 1;
          }
          response["contentType"] = json::Value(type);
          // The body goes out base64-encoded, so binary content survives the JSON reply.
          response["content"] = json::Value(base64(outcome.content));
          out["response"] = json::Value(std::move(response));
        }
        reply(std::move(out));
      });
    });
  }
  if (op == "process_failed") {
    int kind = int(number_field(request, "kind", 0));
    return run_action(op, [webview, kind](Reply reply) {
      auto* args = make<ProcessFailedArgs>(Kind::process_failed_args);
      args->failure = kind;
      // The browser's, the page's or a frame's process: the document goes with it.
      if (kind == 0 || kind == 1 || kind == 3) {
        Lock lock(state().mutex);
        webview->page_gone = true;
      }
      json::Object out;
      // 25 is ProcessFailed's add slot. Kinds other than 0, 1 and 3 raise the event but keep the
      // document.
      out["handlers"] = json::Value(std::int64_t(raise(webview, 25, args)));
      reply(std::move(out));
    });
  }
  if (op == "context_menu") return context_menu(webview, request);
  return failure("unknown op " + op);
}

json::Value strings(const std::vector<std::string>& list) {
  json::Array out;
  for (const auto& item : list) out.push_back(json::Value(item));
  return out;
}

json::Object state_reply() {
  // The whole reply is built under one lock, so it shows one consistent moment; settings appear
  // only when a webview exists.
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
    for (std::size_t i = 0; i < 9; ++i)
      settings[kSettingNames[i]] = json::Value(bool(s.webview->settings->values[i]));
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
  if (Controller* c = s.controller) {
    // The parent handle goes out as its integer value.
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
    // Document 0 when the page is gone, the same value used to tag lost messages.
    out["document"] =
        json::Value(std::uint64_t(c->webview->page_gone ? 0 : c->webview->document));
  }
  out["navigations"] = json::Value(s.navigations);
  out["reloads"] = json::Value(std::int64_t(s.reloads));
  return success(std::move(out));
}

json::Object read_reply(const std::string& op, const json::Object& request) {
  if (op == "state") return state_reply();
  if (op == "log") {
    // A negative since counts as 0. next is the log size, to pass as since on the following read:
    // since 0 over five entries returns all five and next 5.
    auto since = std::size_t(std::max<std::int64_t>(0, number_field(request, "since", 0)));
    Lock lock(state().mutex);
    json::Array calls;
    for (std::size_t i = since; i < state().log.size(); ++i) calls.push_back(state().log[i]);
    json::Object out;
    out["calls"] = json::Value(std::move(calls));
    out["next"] = json::Value(std::int64_t(state().log.size()));
    return success(std::move(out));
  }
  if (op == "messages") {
    auto since = std::size_t(std::max<std::int64_t>(0, number_field(request, "since", 0)));
    auto wait_ms = number_field(request, "wait_ms", 0);
    Lock lock(state().mutex);
    // Waits on changed for up to wait_ms, woken by record_message. A wait_ms of 0 or less returns
    // at once with whatever is there.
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
  if (op == "errors") {
    Lock lock(state().mutex);
    json::Object out;
    out["errors"] = strings(state().errors);
    return success(std::move(out));
  }
  if (op == "objects") {
    Lock lock(state().mutex);
    json::Array live;
    for (const Object* object : state().objects) {
      // Only objects the host still references are listed.
      if (object->refs <= 0) continue;
      json::Object entry;
      entry["id"] = json::Value(std::uint64_t(object->id));
      entry["type"] = json::Value(info(object->kind).name);
      entry["refs"] = json::Value(std::int64_t(object->refs));
      live.emplace_back(std::move(entry));
    }
    json::Object out;
    out["live"] = json::Value(std::move(live));
    return success(std::move(out));
  }
  if (op == "reset") {
    // Clears the log, errors, messages, navigations, executed scripts and reloads; scripts,
    // filters, objects and handlers stay.
    Lock lock(state().mutex);
    state().log.clear();
    state().errors.clear();
    state().messages.clear();
    state().navigations.clear();
    state().executed.clear();
    state().reloads = 0;
    return success();
  }
  return failure("unknown op " + op);
}

HWND parent_window() {
  Lock lock(state().mutex);
  // The parent of the current controller, or null before one exists.
  return state().controller ? state().controller->parent : nullptr;
}

json::Object window_reply(const std::string& op, const json::Object& request) {
  HWND hwnd = parent_window();
  if (!hwnd) return failure("no controller has a parent window yet");
  if (op == "send_message") {
    DWORD_PTR result = 0;
    // SendMessageTimeoutW waits up to 30 s, so a hung window yields a failure reply rather than a
    // stuck control thread.
    if (!SendMessageTimeoutW(hwnd, UINT(number_field(request, "msg", 0)),
                             WPARAM(number_field(request, "wparam", 0)),
                             LPARAM(number_field(request, "lparam", 0)), SMTO_NORMAL, 30000,
                             &result))
      return failure("the window did not answer the message within 30 s");
    json::Object out;
    out["result"] = json::Value(std::int64_t(result));
    return success(std::move(out));
  }
  // Any other op that reaches here is "window": existence, visibility, minimized and maximized
  // state, and the screen rectangle.
  json::Object out;
  RECT rect{};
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

std::string handle(std::string_view text) {
  auto parsed = json::parse(text);
  json::Object reply;
  // A parse failure reports the parser's error; a parsed value that is not an object gets "not an
  // object".
  if (!parsed || !parsed->as_object()) {
    reply = failure("a request is one JSON object: " + (parsed ? std::string("not an object")
                                                               : parsed.error()));
  } else {
    const auto& request = *parsed->as_object();
    std::string op = text_field(request, "op");
    // Returns the stored text of the previous reply without running anything or replacing it, so a
    // reply that did not fit a caller's buffer can be fetched again without repeating its action.
    if (op == "last_reply") {
      Lock lock(state().mutex);
      return state().last_reply;
    }
    static const std::vector<std::string> page_ops = {
        "post", "navigate", "frame_navigate", "new_window", "request", "process_failed",
        "context_menu"};
    if (std::find(page_ops.begin(), page_ops.end(), op) != page_ops.end())
      reply = page_action(op, request);
    else if (op == "window" || op == "send_message")
      reply = window_reply(op, request);
    else
      reply = read_reply(op, request);
  }
  // Every reply, failures included, becomes the stored last reply.
  std::string out = json::write_compact(json::Value(std::move(reply)));
  Lock lock(state().mutex);
  state().last_reply = out;
  return out;
}

// The TCP channel: one connection at a time, one request per line.
void serve(std::wstring announce) {
  WSADATA data;
  if (WSAStartup(MAKEWORD(2, 2), &data) != 0) return record_error("WSAStartup failed");
  SOCKET listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system pick a free port; getsockname reads back which one.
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
  if (file == INVALID_HANDLE_VALUE ||
      !WriteFile(file, line.data(), DWORD(line.size()), &written, nullptr))
    record_error("the control channel could not write its address to " + narrow(announce));
  if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
  for (;;) {
    // A failed accept is retried; the loop never ends, so the thread lives as long as the process.
    SOCKET peer = accept(listener, nullptr, nullptr);
    if (peer == INVALID_SOCKET) continue;
    std::string pending;
    char buffer[4096];
    for (;;) {
      int got = recv(peer, buffer, sizeof buffer, 0);
      if (got <= 0) break;
      pending.append(buffer, std::size_t(got));
      // Each complete line is one request. A partial line waits in pending for more bytes, and
      // several lines from one read are answered in order.
      for (auto end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
        std::string request = pending.substr(0, end);
        pending.erase(0, end + 1);
        std::string reply = handle(request) + "\n";
        for (std::size_t sent = 0; sent < reply.size();) {
          int n = send(peer, reply.data() + sent, int(reply.size() - sent), 0);
          // A failed send abandons the rest of that reply; the connection closes only when recv
          // ends.
          if (n <= 0) break;
          sent += std::size_t(n);
        }
      }
    }
    closesocket(peer);
  }
}

json::Value read_options(IUnknown* options) {
  // No options object gives null; one without the options interface gives an empty object.
  if (!options) return json::Value();
  void* raw = nullptr;
  if (FAILED(options->QueryInterface(kIidEnvironmentOptions, &raw)) || !raw)
    return json::Value(json::Object{});
  auto* object = static_cast<IUnknown*>(raw);
  auto* table = *reinterpret_cast<Fn* const*>(object);
  using GetText = HRESULT(STDMETHODCALLTYPE*)(IUnknown*, LPWSTR*);
  using GetBool = HRESULT(STDMETHODCALLTYPE*)(IUnknown*, BOOL*);
  json::Object out;
  // Each string is freed with CoTaskMemFree, null included; a getter that fails leaves its member
  // out.
  auto text = [&](const char* name, int slot) {
    LPWSTR value = nullptr;
    if (SUCCEEDED(reinterpret_cast<GetText>(table[slot])(object, &value)))
      out[name] = value ? json::Value(narrow(value)) : json::Value();
    CoTaskMemFree(value);
  };
  text("AdditionalBrowserArguments", 3);
  text("Language", 5);
  text("TargetCompatibleBrowserVersion", 7);
  BOOL sso = FALSE;
  if (SUCCEEDED(reinterpret_cast<GetBool>(table[9])(object, &sso)))
    out["AllowSingleSignOnUsingOSPrimaryAccount"] = json::Value(bool(sso));
  // Releases the reference QueryInterface added.
  object->Release();
  return out;
}

}  // namespace
}  // namespace fake

using namespace fake;

extern "C" __declspec(dllexport) HRESULT __stdcall CreateWebViewEnvironmentWithOptionsInternal(
    bool check_running_instance, int runtime_type, PCWSTR user_data_folder, IUnknown* options,
    IUnknown* handler) {
  // Once used, the fake stays loaded: its state outlives the host's FreeLibrary.
  HMODULE pinned = nullptr;
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                     reinterpret_cast<LPCWSTR>(&CreateWebViewEnvironmentWithOptionsInternal),
                     &pinned);
  std::string fail = env_text(FAKE_WEBVIEW2_ENV_FAIL);
  APTTYPE apartment_type{};
  APTTYPEQUALIFIER qualifier{};
  // Only an STA thread passes. Any other thread is logged as an error but still set up.
  bool sta = SUCCEEDED(CoGetApartmentType(&apartment_type, &qualifier)) &&
             (apartment_type == APTTYPE_STA || apartment_type == APTTYPE_MAINSTA);
  bool start_control = false;
  std::string control = env_text(FAKE_WEBVIEW2_ENV_CONTROL);
  {
    Lock lock(state().mutex);
    auto& s = state();
    s.log.push_back(log_entry("CreateWebViewEnvironmentWithOptionsInternal",
                              user_data_folder ? narrow(user_data_folder) : "(null)"));
    if (!sta)
      error_locked("the environment was created on a thread that is not in a single-threaded "
                   "apartment");
    // This thread becomes the apartment that every later call is checked against.
    s.apartment = GetCurrentThreadId();
    s.created = true;
    s.check_running = check_running_instance;
    s.runtime_type = runtime_type;
    s.data_folder = user_data_folder ? narrow(user_data_folder) : "";
    // A new environment drops the previous session's objects from the state, along with its
    // scripts, filters, executed scripts, navigations and reload count; the log, errors and
    // messages remain.
    s.environment = nullptr;
    s.controller = nullptr;
    s.webview = nullptr;
    s.scripts.clear();
    s.filters.clear();
    s.executed.clear();
    s.navigations.clear();
    s.reloads = 0;
    // The control thread starts only once, and only when the control variable names a file.
    start_control = !control.empty() && !s.control_started;
    s.control_started = s.control_started || start_control;
  }
  // The dispatcher must exist before anything posts, and it is made here, on the apartment thread.
  dispatcher_of_this_thread();
  if (start_control) std::thread(serve, widen(control)).detach();
  // A missing handler fails only after the session was reset and the dispatcher made.
  if (!handler) return E_POINTER;
  // FAKE_WEBVIEW2_ENV_FAIL set to "export" fails synchronously; set to "environment", the failure
  // comes through the completion.
  if (fail == "export") return E_FAIL;
  json::Value read = read_options(options);
  {
    Lock lock(state().mutex);
    state().options = std::move(read);
  }
  handler->AddRef();
  post([handler, fail] {
    log_call("Completed.Environment");
    if (fail == "environment") {
      invoke_completed(handler, HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), nullptr);
    } else {
      auto* environment = make<Environment>(Kind::environment);
      {
        Lock lock(state().mutex);
        state().environment = environment;
      }
      // The environment is lent for the completion, so the host must AddRef it to keep it.
      lend(environment, [&] { invoke_completed(handler, S_OK, environment); });
    }
    handler->Release();
  });
  return S_OK;
}

extern "C" __declspec(dllexport) size_t fake_webview2_call(const char* request, char* reply,
                                                           size_t capacity) {
  // A null request is handled as empty text, which gets a parse-error reply.
  std::string out = handle(request ? request : "");
  // Copies only when the reply and its terminator fit; otherwise the buffer is untouched. The
  // return value is the reply's length, so a 40-byte reply needs a capacity of at least 41.
  if (out.size() < capacity) {
    out.copy(reply, out.size());
    reply[out.size()] = '\0';
  }
  return out.size();
}
