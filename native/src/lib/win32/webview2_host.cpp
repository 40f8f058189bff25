// The WebView2 host: finds and loads the runtime, creates the webview in its
// three asynchronous steps (environment, controller, webview), serves the
// embedded page from memory on its own origin and carries the bridge's
// messages. Every runtime call and callback happens on the window's thread, in
// its single-threaded apartment.

#include <windows.h>

#include <shellapi.h>
#include <shlwapi.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "lib/context/page_assets.hpp"
#include "lib/desktop/shell_rules.hpp"
#include "lib/win32/pure/webview2_page.hpp"
#include "lib/win32/pure/webview2_runtime.hpp"
#include "lib/win32/webview2_api.hpp"
#include "lib/win32/webview_host.hpp"
#include "lib/win32/window_thread.hpp"
#include "platform/paths.hpp"
#include "platform/pure/text.hpp"
#include "records/messages.hpp"

namespace qn::win32 {

namespace {

// Below Local AppData, beside nothing else of the program's (its session lives in "VOVED").
constexpr std::string_view DATA_FOLDER_NAME = "EBWebView";

std::wstring wide(std::string_view utf8) {
  auto text = platform::utf8_to_utf16_lossy(utf8);
  return std::wstring(text.begin(), text.end());
}

std::u16string u16(std::wstring_view text) {
  return std::u16string(text.begin(), text.end());
}

std::string utf8(const wchar_t* text) {
  if (!text) return {};
  std::wstring_view view(text);
  return platform::utf16_to_utf8_lossy(u16(view));
}

std::string hresult_text(const char* what, HRESULT hr) {
  return webview2_setup_failed_text(what, platform::hresult_text(hr));
}

// One reference to a COM object, released when dropped.
template <class T>
class Ref {
 public:
  Ref() = default;
  explicit Ref(T* adopted) : p_(adopted) {}
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  Ref(Ref&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
  Ref& operator=(Ref&& other) noexcept {
    if (this != &other) {
      reset();
      p_ = std::exchange(other.p_, nullptr);
    }
    return *this;
  }
  ~Ref() { reset(); }
  void reset() {
    if (p_) std::exchange(p_, nullptr)->Release();
  }
  T** put() {
    reset();
    return &p_;
  }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  T* p_ = nullptr;
};

// A text the runtime returns, freed with CoTaskMemFree.
class RuntimeText {
 public:
  RuntimeText() = default;
  RuntimeText(const RuntimeText&) = delete;
  RuntimeText& operator=(const RuntimeText&) = delete;
  ~RuntimeText() { CoTaskMemFree(p_); }
  LPWSTR* put() { return &p_; }
  std::string utf8() const { return qn::win32::utf8(p_); }

 private:
  LPWSTR p_ = nullptr;
};

// A completion or event handler that forwards its Invoke to a function.
template <class Interface, class Signature>
class Callback;

template <class Interface, class... Args>
class Callback<Interface, HRESULT(Args...)> final : public Interface {
 public:
  Callback(const GUID& iid, std::function<HRESULT(Args...)> fn) : iid_(iid), fn_(std::move(fn)) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    if (IsEqualGUID(riid, IID_IUnknown) || IsEqualGUID(riid, iid_)) {
      *out = static_cast<Interface*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }
  HRESULT STDMETHODCALLTYPE Invoke(Args... args) override { return fn_(args...); }

 private:
  std::atomic<ULONG> refs_{1};
  GUID iid_;
  std::function<HRESULT(Args...)> fn_;
};

// A new handler holding one reference, which the caller gives up after
// passing it on (the runtime keeps its own).
template <class Interface, class Signature, class Fn>
Ref<Interface> handler(const GUID& iid, Fn fn) {
  return Ref<Interface>(new Callback<Interface, Signature>(iid, std::move(fn)));
}

template <class Args>
using EventSignature = HRESULT(wv2::WebView*, Args*);

std::wstring wide(std::u16string_view text) {
  return std::wstring(text.begin(), text.end());
}

std::wstring registry_folder(const RuntimeRegistryKey& where) {
  HKEY root = where.root == RegistryRoot::machine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
  HKEY key = nullptr;
  if (RegOpenKeyExW(root, wide(where.path).c_str(), 0, KEY_READ | KEY_WOW64_32KEY, &key) !=
      ERROR_SUCCESS)
    return {};
  const std::wstring name = wide(INSTALLED_RUNTIME_VALUE);
  std::wstring value;
  DWORD bytes = 0;
  if (RegGetValueW(key, nullptr, name.c_str(), RRF_RT_REG_SZ, nullptr, nullptr, &bytes) ==
          ERROR_SUCCESS &&
      bytes >= sizeof(wchar_t)) {
    value.resize(bytes / sizeof(wchar_t));
    if (RegGetValueW(key, nullptr, name.c_str(), RRF_RT_REG_SZ, nullptr, value.data(), &bytes) ==
        ERROR_SUCCESS) {
      value.resize(wcsnlen(value.c_str(), value.size()));
    } else {
      value.clear();
    }
  }
  RegCloseKey(key);
  return value;
}

std::wstring environment_variable(std::u16string_view name) {
  const std::wstring variable = wide(name);
  DWORD size = GetEnvironmentVariableW(variable.c_str(), nullptr, 0);
  if (size == 0) return {};
  std::wstring value(size, L'\0');
  DWORD length = GetEnvironmentVariableW(variable.c_str(), value.data(), size);
  value.resize(length < size ? length : 0);
  return value;
}

std::wstring executable_folder() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    DWORD length = GetModuleFileNameW(nullptr, path.data(), DWORD(path.size()));
    if (length == 0) return {};
    if (length < path.size()) {
      path.resize(length);
      break;
    }
    path.resize(path.size() * 2);
  }
  auto cut = path.find_last_of(L"\\/");
  return cut == std::wstring::npos ? std::wstring() : path.substr(0, cut);
}

RuntimeProbe probe_runtime() {
  RuntimeProbe probe{
      u16(environment_variable(FIXED_RUNTIME_VARIABLE)), u16(executable_folder()), {}};
  for (const auto& key : RUNTIME_REGISTRY_KEYS)
    probe.installed.push_back(u16(registry_folder(key)));
  return probe;
}

bool dll_exists(const std::u16string& path) {
  DWORD attributes = GetFileAttributesW(wide(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

class WebView2Host;

// The state the runtime's callbacks and the answers of calls reach; they hold
// it weakly, so that nothing arrives after the host is gone.
struct Core : std::enable_shared_from_this<Core> {
  HWND window = nullptr;
  const GeneratedContext* context = nullptr;
  Shell* shell = nullptr;
  std::function<void(std::string)> fail;

  HMODULE runtime = nullptr;
  wv2::CreateEnvironmentExport create_environment = nullptr;
  RuntimeChoice choice;
  std::wstring data_folder;

  Ref<wv2::Environment> environment;
  Ref<wv2::Controller> controller;
  Ref<wv2::WebView> webview;
  bool native_drag = false;        // the runtime moves the window from the page's drag region
  std::uint64_t document = 0;      // counts the app's documents: answers go to the one that asked
  bool page_loaded = false;        // the app's current document has loaded: events reach it
  bool visible = true;             // the window can be seen: the webview draws
  std::vector<std::wstring> held;  // events posted while no app document is there to take them
  RECT bounds{};

  std::weak_ptr<Core> weak() { return weak_from_this(); }

  void failed(std::string text) {
    if (auto report = std::exchange(fail, nullptr)) report(std::move(text));
  }

  ShellResult start();
  void on_environment(HRESULT result, wv2::Environment* created);
  void on_controller(HRESULT result, wv2::Controller* created);
  ShellResult configure();
  ShellResult apply_settings(const WindowConfig& config, bool menus_filtered);
  ShellResult subscribe_events();
  bool subscribe_context_menu();
  ShellResult load_page(const WindowConfig& config);
  template <class Source, class Args>
  ShellResult subscribe(Source* source,
                        HRESULT (STDMETHODCALLTYPE Source::*add)(wv2::EventHandler<Args>*,
                                                                 wv2::EventToken*),
                        const GUID& iid, void (Core::*on)(Args*), const char* name);
  void post_event(std::wstring json);
  void post_answer(std::uint64_t from_document, std::wstring json);
  void release();
  void restart();
  void restart_later();
  void document_gone();

  bool refuse_foreign(wv2::NavigationStartingArgs* args);
  void on_navigation_starting(wv2::NavigationStartingArgs* args);
  void on_navigation_completed(wv2::NavigationCompletedArgs* args);
  void on_frame_navigation_starting(wv2::NavigationStartingArgs* args);
  void on_new_window(wv2::NewWindowRequestedArgs* args);
  void on_message(wv2::WebMessageReceivedArgs* args);
  void on_resource(wv2::WebResourceRequestedArgs* args);
  void on_process_failed(wv2::ProcessFailedArgs* args);
  void on_context_menu(wv2::ContextMenuRequestedArgs* args);
  void run_call(std::uint64_t from_document, PageCall call);
  void run_builtin(const std::string& name, Responder answer);
  void begin_drag();
};

// Answers one call of the page: marshalled to the window's thread and posted
// to the document that made the call, unless it has been replaced since.
class WebView2AnswerSink final : public CallAnswerSink {
 public:
  WebView2AnswerSink(std::weak_ptr<Core> core, HWND window, std::uint64_t document,
                     std::uint64_t id)
      : core_(std::move(core)), window_(window), document_(document), id_(id) {}

  void resolve(std::string compact_json) override { send(true, std::move(compact_json)); }
  void reject(json::Value error) override { send(false, json::write_compact(error)); }

 private:
  void send(bool ok, std::string value) {
    post_to_window(window_,
                   [core = core_, document = document_, message = answer_message(id_, ok, value)] {
                     if (auto alive = core.lock()) alive->post_answer(document, wide(message));
                   });
  }

  std::weak_ptr<Core> core_;
  HWND window_;
  std::uint64_t document_;
  std::uint64_t id_;
};

ShellResult Core::start() {
  auto chosen = choose_runtime(probe_runtime(), dll_exists);
  if (!chosen) return std::unexpected(chosen.error());
  choice = std::move(*chosen);
  runtime = LoadLibraryExW(wide(choice.dll_path).c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (!runtime) return std::unexpected(runtime_dll_failure_text(choice, GetLastError()));
  create_environment = reinterpret_cast<wv2::CreateEnvironmentExport>(
      reinterpret_cast<void*>(GetProcAddress(runtime, CREATE_ENVIRONMENT_EXPORT)));
  if (!create_environment) return std::unexpected(runtime_export_failure_text(choice));
  auto local = platform::local_app_data_folder();
  if (!local) return std::unexpected(std::string(WEBVIEW2_NO_DATA_FOLDER_TEXT));
  auto folder = platform::join_path(platform::join_path(*local, APP_IDENTIFIER), DATA_FOLDER_NAME);
  data_folder = folder.wstring();
  auto completed = handler<wv2::EnvironmentCompleted, HRESULT(HRESULT, wv2::Environment*)>(
      wv2::IID_EnvironmentCompleted, [weak = weak()](HRESULT result, wv2::Environment* created) {
        if (auto core = weak.lock()) core->on_environment(result, created);
        return S_OK;
      });
  HRESULT hr =
      create_environment(true, choice.runtime_type, data_folder.c_str(), nullptr, completed.get());
  if (FAILED(hr)) return std::unexpected(environment_failure_text(hr));
  return {};
}

void Core::on_environment(HRESULT result, wv2::Environment* created) {
  if (FAILED(result) || !created)
    return failed(environment_failure_text(FAILED(result) ? result : E_POINTER));
  created->AddRef();
  environment = Ref<wv2::Environment>(created);
  auto completed = handler<wv2::ControllerCompleted, HRESULT(HRESULT, wv2::Controller*)>(
      wv2::IID_ControllerCompleted, [weak = weak()](HRESULT result, wv2::Controller* made) {
        if (auto core = weak.lock()) core->on_controller(result, made);
        return S_OK;
      });
  HRESULT hr = environment->CreateCoreWebView2Controller(window, completed.get());
  if (FAILED(hr)) failed(controller_failure_text(hr));
}

void Core::on_controller(HRESULT result, wv2::Controller* created) {
  if (FAILED(result) || !created)
    return failed(controller_failure_text(FAILED(result) ? result : E_POINTER));
  created->AddRef();
  controller = Ref<wv2::Controller>(created);
  if (auto configured = configure(); !configured) failed(configured.error());
}

// Settings, handlers and bounds are all in place before the page's first navigation.
ShellResult Core::configure() {
  HRESULT hr = controller->get_CoreWebView2(webview.put());
  if (FAILED(hr) || !webview) return std::unexpected(hresult_text("CoreWebView2", hr));
  const WindowConfig& config = context->config.windows.front();
  bool menus_filtered = subscribe_context_menu();
  if (auto set = apply_settings(config, menus_filtered); !set) return set;
  if (auto subscribed = subscribe_events(); !subscribed) return subscribed;
  if (hr = controller->put_Bounds(bounds); FAILED(hr))
    return std::unexpected(hresult_text("put_Bounds", hr));
  if (hr = controller->put_IsVisible(visible ? TRUE : FALSE); FAILED(hr))
    return std::unexpected(hresult_text("put_IsVisible", hr));
  return load_page(config);
}

// `menus_filtered`: the context-menu event keeps only what the window offers,
// so the runtime's menus may be on; without it they stay off altogether.
ShellResult Core::apply_settings(const WindowConfig& config, bool menus_filtered) {
  Ref<wv2::Settings> settings;
  HRESULT hr = webview->get_Settings(settings.put());
  if (FAILED(hr) || !settings) return std::unexpected(hresult_text("Settings", hr));
  struct Setting {
    HRESULT (STDMETHODCALLTYPE wv2::Settings::*put)(BOOL);
    BOOL value;
    const char* name;
  };
  for (auto [put, value, name] : {
           Setting{&wv2::Settings::put_IsScriptEnabled, !config.javascript_disabled,
                   "IsScriptEnabled"},
           Setting{&wv2::Settings::put_IsWebMessageEnabled, TRUE, "IsWebMessageEnabled"},
           Setting{&wv2::Settings::put_AreDevToolsEnabled, FALSE, "AreDevToolsEnabled"},
           Setting{&wv2::Settings::put_IsStatusBarEnabled, FALSE, "IsStatusBarEnabled"},
           Setting{&wv2::Settings::put_AreDefaultContextMenusEnabled, menus_filtered,
                   "AreDefaultContextMenusEnabled"},
           Setting{&wv2::Settings::put_IsZoomControlEnabled, config.zoom_hotkeys,
                   "IsZoomControlEnabled"},
       }) {
    if (hr = (settings.get()->*put)(value); FAILED(hr))
      return std::unexpected(hresult_text(name, hr));
  }
  // No reload, print, find or save keys; the editing keys stay. Older runtimes lack the switch.
  Ref<wv2::Settings3> settings3;
  if (SUCCEEDED(settings->QueryInterface(wv2::IID_Settings3,
                                         reinterpret_cast<void**>(settings3.put()))) &&
      settings3)
    (void)settings3->put_AreBrowserAcceleratorKeysEnabled(FALSE);
  // Newer runtimes move the window from the page's drag region themselves.
  Ref<wv2::Settings9> settings9;
  if (SUCCEEDED(settings->QueryInterface(wv2::IID_Settings9,
                                         reinterpret_cast<void**>(settings9.put()))) &&
      settings9 && SUCCEEDED(settings9->put_IsNonClientRegionSupportEnabled(TRUE)))
    native_drag = true;
  return {};
}

// Registers `on` for the event that `add` subscribes to; the runtime keeps the
// handler until the controller closes.
template <class Source, class Args>
ShellResult Core::subscribe(Source* source,
                            HRESULT (STDMETHODCALLTYPE Source::*add)(wv2::EventHandler<Args>*,
                                                                     wv2::EventToken*),
                            const GUID& iid, void (Core::*on)(Args*), const char* name) {
  auto sink = handler<wv2::EventHandler<Args>, EventSignature<Args>>(
      iid, [weak = weak(), on](wv2::WebView*, Args* args) {
        if (auto core = weak.lock()) (core.get()->*on)(args);
        return S_OK;
      });
  wv2::EventToken token{};
  if (HRESULT hr = (source->*add)(sink.get(), &token); FAILED(hr))
    return std::unexpected(hresult_text(name, hr));
  return {};
}

ShellResult Core::subscribe_events() {
  wv2::WebView* view = webview.get();
  // In this order, each checked as it is made: a refusal ends the set-up there.
  const std::function<ShellResult()> subscriptions[] = {
      [&] {
        return subscribe(view, &wv2::WebView::add_NavigationStarting,
                         wv2::IID_NavigationStartingHandler, &Core::on_navigation_starting,
                         "add_NavigationStarting");
      },
      [&] {
        return subscribe(view, &wv2::WebView::add_NavigationCompleted,
                         wv2::IID_NavigationCompletedHandler, &Core::on_navigation_completed,
                         "add_NavigationCompleted");
      },
      [&] {
        return subscribe(view, &wv2::WebView::add_FrameNavigationStarting,
                         wv2::IID_NavigationStartingHandler, &Core::on_frame_navigation_starting,
                         "add_FrameNavigationStarting");
      },
      [&] {
        return subscribe(view, &wv2::WebView::add_NewWindowRequested,
                         wv2::IID_NewWindowRequestedHandler, &Core::on_new_window,
                         "add_NewWindowRequested");
      },
      [&] {
        return subscribe(view, &wv2::WebView::add_WebMessageReceived,
                         wv2::IID_WebMessageReceivedHandler, &Core::on_message,
                         "add_WebMessageReceived");
      },
      [&] {
        return subscribe(view, &wv2::WebView::add_WebResourceRequested,
                         wv2::IID_WebResourceRequestedHandler, &Core::on_resource,
                         "add_WebResourceRequested");
      },
      [&] {
        return subscribe(view, &wv2::WebView::add_ProcessFailed, wv2::IID_ProcessFailedHandler,
                         &Core::on_process_failed, "add_ProcessFailed");
      },
  };
  for (const auto& subscribe_one : subscriptions)
    if (auto subscribed = subscribe_one(); !subscribed) return subscribed;
  if (HRESULT hr =
          webview->AddWebResourceRequestedFilter(APP_REQUEST_FILTER, wv2::RESOURCE_CONTEXT_ALL);
      FAILED(hr))
    return std::unexpected(hresult_text("AddWebResourceRequestedFilter", hr));
  return {};
}

// True when the runtime has the context-menu event and it is subscribed.
bool Core::subscribe_context_menu() {
  Ref<wv2::WebView11> webview11;
  if (FAILED(
          webview->QueryInterface(wv2::IID_WebView11, reinterpret_cast<void**>(webview11.put()))) ||
      !webview11)
    return false;
  return bool(subscribe(webview11.get(), &wv2::WebView11::add_ContextMenuRequested,
                        wv2::IID_ContextMenuRequestedHandler, &Core::on_context_menu,
                        "add_ContextMenuRequested"));
}

// The page loads once the bridge script is in place for every document.
ShellResult Core::load_page(const WindowConfig& config) {
  std::wstring page = wide(std::string(APP_ORIGIN) + "/" + config.url);
  std::wstring script;
  for (const auto& source : context->bridge_scripts) script += wide(source);
  auto added = handler<wv2::AddScriptCompleted, HRESULT(HRESULT, LPCWSTR)>(
      wv2::IID_AddScriptCompleted, [weak = weak(), page](HRESULT result, LPCWSTR) {
        auto core = weak.lock();
        if (!core || !core->webview) return S_OK;
        if (FAILED(result))
          return core->failed(hresult_text("AddScriptToExecuteOnDocumentCreated", result)), S_OK;
        if (HRESULT hr = core->webview->Navigate(page.c_str()); FAILED(hr))
          return core->failed(hresult_text("Navigate", hr)), S_OK;
        return S_OK;
      });
  if (HRESULT hr = webview->AddScriptToExecuteOnDocumentCreated(script.c_str(), added.get());
      FAILED(hr))
    return std::unexpected(hresult_text("AddScriptToExecuteOnDocumentCreated", hr));
  return {};
}

// An event waits for the app's document: one posted to the blank document
// before it, or to one that is going away, would be lost with it.
void Core::post_event(std::wstring json) {
  if (!page_loaded || !webview) {
    held.push_back(std::move(json));
    return;
  }
  // Fails only when the page is gone, and with it whatever waited for this.
  (void)webview->PostWebMessageAsJson(json.c_str());
}

// An answer goes only to the document that made the call: a later one would
// take it for an answer to a call of its own with the same id.
void Core::post_answer(std::uint64_t from_document, std::wstring json) {
  if (from_document != document || !webview) return;
  (void)webview->PostWebMessageAsJson(json.c_str());
}

// The current document is going away: its pending answers are dropped, and
// events wait for the next one.
void Core::document_gone() {
  ++document;
  page_loaded = false;
}

// The window shows the app's own pages and nothing else, frames included.
bool Core::refuse_foreign(wv2::NavigationStartingArgs* args) {
  RuntimeText uri;
  if (SUCCEEDED(args->get_Uri(uri.put())) && in_origin(uri.utf8(), APP_ORIGIN)) return false;
  (void)args->put_Cancel(TRUE);
  return true;
}

void Core::on_navigation_starting(wv2::NavigationStartingArgs* args) {
  if (refuse_foreign(args)) return;
  document_gone();
}

// Only the app's own navigations get this far; a refused one fails.
void Core::on_navigation_completed(wv2::NavigationCompletedArgs* args) {
  BOOL success = FALSE;
  if (FAILED(args->get_IsSuccess(&success)) || !success) return;
  page_loaded = true;
  for (auto& event : std::exchange(held, {})) post_event(std::move(event));
}

void Core::on_frame_navigation_starting(wv2::NavigationStartingArgs* args) {
  (void)refuse_foreign(args);
}

void Core::on_new_window(wv2::NewWindowRequestedArgs* args) {
  // No second webview that could reach the bridge: addresses go to the system's browser.
  (void)args->put_Handled(TRUE);
  RuntimeText uri;
  if (FAILED(args->get_Uri(uri.put()))) return;
  auto address = uri.utf8();
  if (!opens_in_browser(address)) return;
  post_to_window(window, [address = wide(address)] {
    ShellExecuteW(nullptr, L"open", address.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
  });
}

void Core::on_message(wv2::WebMessageReceivedArgs* args) {
  // Only the app's own top document reaches the commands.
  RuntimeText source;
  if (FAILED(args->get_Source(source.put())) || !in_origin(source.utf8(), APP_ORIGIN)) return;
  RuntimeText text;
  if (FAILED(args->get_WebMessageAsJson(text.put()))) return;
  auto parsed = json::parse(text.utf8());
  auto message = parsed ? read_page_message(std::move(*parsed)) : std::nullopt;
  if (!message) return;
  if (std::holds_alternative<PageDrag>(*message)) {
    if (!native_drag) begin_drag();
    return;
  }
  // The command runs from the message loop, not inside the runtime's callback; its answer is for
  // the document that sent it, even when another one has replaced it by then.
  post_to_window(window, [weak = weak(), from_document = document,
                          call = std::get<PageCall>(std::move(*message))]() mutable {
    if (auto core = weak.lock()) core->run_call(from_document, std::move(call));
  });
}

void Core::run_call(std::uint64_t from_document, PageCall call) {
  Responder answer(std::make_unique<WebView2AnswerSink>(weak(), window, from_document, call.id));
  if (call.cmd.find('|') != std::string::npos) return run_builtin(call.cmd, std::move(answer));
  shell->deliver(CommandCall{std::move(call.cmd), std::move(call.args), std::move(answer)});
}

// The shell's own built-in commands ("group|name"), checked against the access list.
void Core::run_builtin(const std::string& name, Responder answer) {
  const HWND hwnd = window;
  const BuiltinWindow target{shell->window(MAIN_WINDOW_LABEL),
                             [hwnd] { PostMessageW(hwnd, WM_CLOSE, 0, 0); },
                             [hwnd] { return bool(IsWindowVisible(hwnd)); },
                             [hwnd] { return GetForegroundWindow() == hwnd; }};
  answer_builtin_command(*context, name, target, std::move(answer));
}

void Core::begin_drag() {
  if (!IsWindowVisible(window)) return;
  // The system's move loop lasts until the button goes up: with the press
  // already over there would be nothing to end it.
  int primary = GetSystemMetrics(SM_SWAPBUTTON) ? VK_RBUTTON : VK_LBUTTON;
  if (!(GetAsyncKeyState(primary) & 0x8000)) return;
  POINT at{};
  GetCursorPos(&at);
  ReleaseCapture();
  // Posted: the system's move loop runs from the message loop, not inside a callback.
  PostMessageW(window, WM_NCLBUTTONDOWN, HTCAPTION, MAKELPARAM(at.x, at.y));
}

void Core::on_resource(wv2::WebResourceRequestedArgs* args) {
  Ref<wv2::WebResourceRequest> request;
  RuntimeText uri;
  if (FAILED(args->get_Request(request.put())) || !request || FAILED(request->get_Uri(uri.put())))
    return;
  auto key = asset_key_for(uri.utf8());
  if (!key) return;  // not the app's origin: the runtime goes on as usual
  const EmbeddedAsset* asset = context->assets.find(*key);
  std::optional<std::string> body;
  if (asset) body = decompress_asset(*asset);
  Ref<wv2::WebResourceResponse> response;
  if (body) {
    Ref<IStream> stream(
        SHCreateMemStream(reinterpret_cast<const BYTE*>(body->data()), UINT(body->size())));
    if (!stream) return;
    auto headers = wide("Content-Type: " + std::string(content_type_for(*key)));
    if (FAILED(environment->CreateWebResourceResponse(stream.get(), 200, L"OK", headers.c_str(),
                                                      response.put())))
      return;
  } else if (FAILED(environment->CreateWebResourceResponse(nullptr, 404, L"Not Found", L"",
                                                           response.put()))) {
    return;
  }
  args->put_Response(response.get());
}

void Core::on_process_failed(wv2::ProcessFailedArgs* args) {
  wv2::ProcessFailedKind kind = 0;
  if (FAILED(args->get_ProcessFailedKind(&kind))) return;
  // Without the browser process the webview itself is gone: it is made anew,
  // as it is when the page cannot be reloaded.
  if (kind == wv2::PROCESS_FAILED_BROWSER_EXITED) {
    document_gone();
    return restart_later();
  }
  // An unresponsive page is left alone: the runtime says so again every few
  // seconds while a page is merely busy, and it usually recovers with its state.
  // Helper processes the runtime restarts by itself.
  if (kind != wv2::PROCESS_FAILED_RENDER_EXITED && kind != wv2::PROCESS_FAILED_FRAME_RENDER_EXITED)
    return;
  // The page's state is gone with its process: it starts afresh.
  document_gone();
  if (!webview || FAILED(webview->Reload())) restart_later();
}

void Core::on_context_menu(wv2::ContextMenuRequestedArgs* args) {
  Ref<wv2::ContextMenuTarget> target;
  BOOL editable = FALSE;
  if (SUCCEEDED(args->get_ContextMenuTarget(target.put())) && target &&
      FAILED(target->get_IsEditable(&editable)))
    editable = FALSE;
  Ref<wv2::ContextMenuItemCollection> items;
  UINT32 count = 0;
  std::vector<MenuItem> entries;
  if (editable && SUCCEEDED(args->get_MenuItems(items.put())) && items &&
      SUCCEEDED(items->get_Count(&count))) {
    for (UINT32 i = 0; i < count; ++i) {
      Ref<wv2::ContextMenuItem> item;
      RuntimeText name;
      wv2::ContextMenuItemKind kind = 0;
      MenuItem entry;  // unreadable: not kept
      if (SUCCEEDED(items->GetValueAtIndex(i, item.put())) && item &&
          SUCCEEDED(item->get_Name(name.put())) && SUCCEEDED(item->get_Kind(&kind)))
        entry = MenuItem{name.utf8(), kind == wv2::CONTEXT_MENU_ITEM_SEPARATOR};
      entries.push_back(std::move(entry));
    }
  }
  auto keep = kept_menu_items(entries, bool(editable));
  bool shown = std::find(keep.begin(), keep.end(), true) != keep.end();
  // From the end, so that the indices of the items still to look at stay.
  for (UINT32 i = UINT32(keep.size()); shown && i-- > 0;)
    if (!keep[i] && FAILED(items->RemoveValueAtIndex(i))) shown = false;
  // Handled without a menu of the host's own: the runtime shows none.
  if (!shown) (void)args->put_Handled(TRUE);
}

void Core::restart_later() {
  post_to_window(window, [weak = weak()] {
    if (auto core = weak.lock()) core->restart();
  });
}

void Core::release() {
  document_gone();
  webview.reset();
  if (controller) (void)controller->Close();  // released below either way
  controller.reset();
  environment.reset();
}

void Core::restart() {
  release();
  if (auto started = start(); !started) failed(started.error());
}

class WebView2Host final : public WebViewHost {
 public:
  ~WebView2Host() override { close(); }

  ShellResult attach(HWND window, const GeneratedContext& context, Shell& shell,
                     std::function<void(std::string)> fail) override {
    core_ = std::make_shared<Core>();
    core_->window = window;
    core_->context = &context;
    core_->shell = &shell;
    core_->fail = std::move(fail);
    core_->visible = visible_;
    GetClientRect(window, &core_->bounds);
    return core_->start();
  }

  void resize(RECT bounds) override {
    if (!core_) return;
    core_->bounds = bounds;
    // A size the runtime refuses leaves the previous one; the next resize tries again.
    if (core_->controller) (void)core_->controller->put_Bounds(bounds);
  }

  void moved() override {
    if (core_ && core_->controller) (void)core_->controller->NotifyParentWindowPositionChanged();
  }

  void focused() override {
    if (core_ && core_->controller)
      (void)core_->controller->MoveFocus(wv2::MOVE_FOCUS_PROGRAMMATIC);
  }

  void set_visible(bool visible) override {
    if (visible_ == visible) return;
    visible_ = visible;
    if (!core_) return;
    core_->visible = visible;
    // A refusal leaves the webview drawing, which costs only power.
    if (core_->controller) (void)core_->controller->put_IsVisible(visible ? TRUE : FALSE);
  }

  void post_json(std::string_view json) override {
    if (core_) core_->post_event(wide(json));
  }

  void close() override {
    if (!core_) return;
    core_->release();
    core_.reset();
  }

 private:
  std::shared_ptr<Core> core_;
  bool visible_ = true;
};

}  // namespace

std::unique_ptr<WebViewHost> make_webview2_host() {
  return std::make_unique<WebView2Host>();
}

}  // namespace qn::win32
