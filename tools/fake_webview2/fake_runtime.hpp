#pragma once

// What the fake runtime's files share: its objects' state, the one State
// behind one lock, the apartment thread's task queue, the event registry and
// the page's navigation. Each object's slots live in the file of that object.

#include <objbase.h>
#include <objidl.h>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fake_objects.hpp"
#include "records/json_value.hpp"

namespace fake {

namespace json = qn::json;

// ---------------------------------------------------------------- texts

std::string narrow(std::wstring_view text);
std::string narrow(const wchar_t* text);
std::wstring widen(std::string_view text);
wchar_t* co_string(std::wstring_view text);  // the caller frees it with CoTaskMemFree
std::string env_text(const char* name);

// ---------------------------------------------------------------- objects

inline constexpr GUID IID_SETTINGS3 = guid("FDB5AB74-AF33-4854-84F0-0A631DEB5EBA");
inline constexpr GUID IID_SETTINGS9 = guid("0528A73B-E92D-49F4-927A-E547DDDAA37D");
inline constexpr GUID IID_WEBVIEW11 = guid("0BE78E56-C193-4051-B943-23B460C08BDB");

struct Deferrable {
  int pending = 0;
  std::function<void()> resume;
};

struct Environment : Object {};

// The first nine settings, in slot order: get_ at 3 + 2 * i, put_ after it.
inline constexpr const char* SETTING_NAMES[] = {
    "IsScriptEnabled",       "IsWebMessageEnabled",  "AreDefaultScriptDialogsEnabled",
    "IsStatusBarEnabled",    "AreDevToolsEnabled",   "AreDefaultContextMenusEnabled",
    "AreHostObjectsAllowed", "IsZoomControlEnabled", "IsBuiltInErrorPageEnabled"};
inline constexpr std::size_t WEB_MESSAGE_SETTING = 1;
inline constexpr std::size_t DEFAULT_CONTEXT_MENUS_SETTING = 5;

struct Settings : Object {
  std::array<BOOL, std::size(SETTING_NAMES)> values{TRUE, TRUE, TRUE, TRUE, TRUE,
                                                    TRUE, TRUE, TRUE, TRUE};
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
  std::uint32_t background = 0xFFFFFFFF;
  bool closed = false;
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
  std::optional<std::wstring> text;
};

struct NavigationStartingArgs : Object {
  std::wstring uri;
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
  IUnknown* new_window = nullptr;
  Deferrable deferrable;
};

struct Request : Object {
  std::wstring uri, method;
  IStream* content = nullptr;
};

struct Response : Object {
  IStream* content = nullptr;
  int status = 0;
  std::wstring reason, headers;
  bool in_use = false, finished = false;
};

struct ResourceArgs : Object {
  Request* request = nullptr;
  Response* response = nullptr;
  int context = 0;
  Deferrable deferrable;
};

struct Deferral : Object {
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
  int selected = -1;
  Deferrable deferrable;
};

struct Handler {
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
  DWORD apartment = 0;
  HWND dispatcher = nullptr;
  std::vector<Object*> objects;
  std::uint64_t next_id = 1;
  std::int64_t next_token = 1;
  std::uint64_t next_navigation = 1;
  int next_script = 1;
  json::Array log;
  std::vector<std::string> errors;
  struct Message {
    std::string kind, text;
    std::uint64_t document = 0;
  };
  std::vector<Message> messages;
  std::map<std::pair<std::uint64_t, int>, std::vector<Handler>> events;
  std::string last_reply;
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

State& state();

using Lock = std::unique_lock<std::mutex>;

void error_locked(std::string text);
void record_error(std::string text);
json::Value log_entry(std::string call, std::string_view arg);
void log_call(std::string call, std::string_view arg = {});
std::string describe(const Object* self);

// ---------------------------------------------------------------- the apartment thread

HMODULE own_module();
// The calling thread's dispatcher window, made when it has none that lives.
HWND dispatcher_of_this_thread();
// Runs `task` later on the apartment thread, from its message loop.
void post(std::function<void()> task);

// ---------------------------------------------------------------- handing objects over

const Fn* vtable(Kind kind);

template <class T>
T* make(Kind kind) {
  auto* object = new T();
  object->vtbl = vtable(kind);
  object->kind = kind;
  Lock lock(state().mutex);
  object->id = state().next_id++;
  state().objects.push_back(object);
  return object;
}

// Invoke(this, sender-or-result, args) of a handler.
HRESULT invoke_event(IUnknown* sink, void* sender, void* args);
HRESULT invoke_completed(IUnknown* sink, HRESULT result, void* object);
HRESULT invoke_completed_text(IUnknown* sink, HRESULT result, const wchar_t* text);

// Hands `object` to the host for one call: valid while `call` runs.
template <class F>
void lend(Object* object, F call) {
  {
    Lock lock(state().mutex);
    ++object->lent;
  }
  call();
  Lock lock(state().mutex);
  --object->lent;
}

// For an out-parameter: the host owns one more reference.
template <class T>
void hand_out(T* object, void** out) {
  {
    Lock lock(state().mutex);
    ++object->refs;
  }
  *out = object;
}

HRESULT out_text(LPWSTR* out, std::wstring_view text);
HRESULT out_bool(BOOL* out, BOOL value);

// ---------------------------------------------------------------- events

HRESULT STDMETHODCALLTYPE add_handler(Object* self, const Event& event, IUnknown* sink,
                                      std::int64_t* token);
HRESULT STDMETHODCALLTYPE remove_handler(Object* self, const Event& event, std::int64_t token);

template <const Event& E>
HRESULT STDMETHODCALLTYPE add_event(Object* self, IUnknown* sink, std::int64_t* token) {
  return add_handler(self, E, sink, token);
}

template <const Event& E>
HRESULT STDMETHODCALLTYPE remove_event(Object* self, std::int64_t token) {
  return remove_handler(self, E, token);
}

// The add and remove slots of each event, for an interface's table.
template <const Event&... E>
std::vector<Method> event_methods() {
  return {method(E.add, &add_event<E>)..., method(E.add + 1, &remove_event<E>)...};
}

// Raises `event` of `source` with `args` lent to each handler in turn; how
// many handlers it had.
int raise(Object* source, const Event& event, Object* args, std::string_view arg = {});
void release_handlers_of(Object* owner);

// Runs `then` once every deferral taken from `d` was completed.
void after_deferrals(Deferrable& d, std::function<void()> then);
HRESULT make_deferral(Deferrable& owner, void** out);
// The runtime's own release of a response's content stream.
void drop_stream(Response* response);

// The webview's events, in its slot order.
namespace event {
inline constexpr Event navigation_starting{"NavigationStarting", 7};
inline constexpr Event content_loading{"ContentLoading", 9};
inline constexpr Event source_changed{"SourceChanged", 11};
inline constexpr Event history_changed{"HistoryChanged", 13};
inline constexpr Event navigation_completed{"NavigationCompleted", 15};
inline constexpr Event frame_navigation_starting{"FrameNavigationStarting", 17};
inline constexpr Event frame_navigation_completed{"FrameNavigationCompleted", 19};
inline constexpr Event script_dialog_opening{"ScriptDialogOpening", 21};
inline constexpr Event permission_requested{"PermissionRequested", 23};
inline constexpr Event process_failed{"ProcessFailed", 25};
inline constexpr Event web_message_received{"WebMessageReceived", 34};
inline constexpr Event new_window_requested{"NewWindowRequested", 44};
inline constexpr Event document_title_changed{"DocumentTitleChanged", 46};
inline constexpr Event contains_full_screen_element_changed{"ContainsFullScreenElementChanged", 52};
inline constexpr Event web_resource_requested{"WebResourceRequested", 55};
inline constexpr Event window_close_requested{"WindowCloseRequested", 59};
inline constexpr Event web_resource_response_received{"WebResourceResponseReceived", 61};
inline constexpr Event dom_content_loaded{"DOMContentLoaded", 64};
inline constexpr Event context_menu_requested{"ContextMenuRequested", 100};
}  // namespace event

// ---------------------------------------------------------------- the page

struct Outcome {
  bool filtered = false;
  bool responded = false;
  int status = 0;
  std::wstring reason, headers;
  std::string content;
};

// One request of the page: through WebResourceRequested when a filter matches.
void load_resource(WebView* webview, std::wstring uri, std::wstring method, int context,
                   std::function<void(Outcome)> done);

using NavigationDone = std::function<void(bool cancelled, json::Array loaded)>;

// A navigation of the top document: NavigationStarting, then (unless
// cancelled) the document and its subresources, then NavigationCompleted.
void navigate(WebView* webview, std::wstring uri, bool user, NavigationDone done);

// The controller's completion: makes the controller, its webview and settings.
void create_controller(HWND parent, IUnknown* sink);

// The TCP control channel; announces its address in the file `announce`.
void serve(std::wstring announce);

}  // namespace fake
