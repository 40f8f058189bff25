// The WebView2 host: finds and loads the runtime, creates the webview in its
// three asynchronous steps (environment, controller, webview), serves the
// embedded page from memory on its own origin and carries the bridge's
// messages. Every runtime call and callback happens on the window's thread, in
// its single-threaded apartment.

#include <windows.h>

#include <shellapi.h>
#include <shlwapi.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "lib/context/page_assets.hpp"
#include "lib/win32/pure/webview2_page.hpp"
#include "lib/win32/pure/webview2_runtime.hpp"
#include "lib/win32/webview2_api.hpp"
#include "lib/win32/webview_host.hpp"
#include "lib/win32/window_thread.hpp"
#include "platform/pure/text.hpp"
#include "platform/paths.hpp"
#include "records/messages.hpp"

namespace qn::win32 {

namespace {

constexpr const wchar_t* FIXED_RUNTIME_VARIABLE = L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER";
constexpr const wchar_t* STABLE_RUNTIME_KEY =
    L"SOFTWARE\\Microsoft\\EdgeUpdate\\ClientState\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
constexpr const wchar_t* STABLE_RUNTIME_VALUE = L"EBWebView";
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
  char code[16];
  wsprintfA(code, "0x%08lX", static_cast<unsigned long>(hr));
  return std::string("the webview cannot be set up: ") + what + " failed (HRESULT " + code + ")";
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

std::wstring registry_folder(HKEY root) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(root, STABLE_RUNTIME_KEY, 0, KEY_READ | KEY_WOW64_32KEY, &key) != ERROR_SUCCESS)
    return {};
  std::wstring value;
  DWORD bytes = 0;
  if (RegGetValueW(key, nullptr, STABLE_RUNTIME_VALUE, RRF_RT_REG_SZ, nullptr, nullptr, &bytes) ==
          ERROR_SUCCESS &&
      bytes >= sizeof(wchar_t)) {
    value.resize(bytes / sizeof(wchar_t));
    if (RegGetValueW(key, nullptr, STABLE_RUNTIME_VALUE, RRF_RT_REG_SZ, nullptr, value.data(),
                     &bytes) == ERROR_SUCCESS) {
      value.resize(wcsnlen(value.c_str(), value.size()));
    } else {
      value.clear();
    }
  }
  RegCloseKey(key);
  return value;
}

std::wstring environment_variable(const wchar_t* name) {
  DWORD size = GetEnvironmentVariableW(name, nullptr, 0);
  if (size == 0) return {};
  std::wstring value(size, L'\0');
  DWORD length = GetEnvironmentVariableW(name, value.data(), size);
  value.resize(length < size ? length : 0);
  return value;
}

RuntimeProbe probe_runtime() {
  return RuntimeProbe{u16(environment_variable(FIXED_RUNTIME_VARIABLE)),
                      u16(registry_folder(HKEY_LOCAL_MACHINE)),
                      u16(registry_folder(HKEY_CURRENT_USER))};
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
  bool ready = false;
  bool native_drag = false;        // the runtime moves the window from the page's drag region
  std::uint64_t document = 0;      // counts the app's documents: answers go to the one that asked
  std::vector<std::wstring> held;  // messages posted before the webview exists
  RECT bounds{};

  std::weak_ptr<Core> weak() { return weak_from_this(); }

  void failed(std::string text) {
    if (auto report = std::exchange(fail, nullptr)) report(std::move(text));
  }

  ShellResult start();
  void on_environment(HRESULT result, wv2::Environment* created);
  void on_controller(HRESULT result, wv2::Controller* created);
  ShellResult configure();
  void post(std::wstring json);
  void release();
  void restart();

  bool refuse_foreign(wv2::NavigationStartingArgs* args);
  void on_navigation_starting(wv2::NavigationStartingArgs* args);
  void on_frame_navigation_starting(wv2::NavigationStartingArgs* args);
  void on_new_window(wv2::NewWindowRequestedArgs* args);
  void on_message(wv2::WebMessageReceivedArgs* args);
  void on_resource(wv2::WebResourceRequestedArgs* args);
  void on_process_failed(wv2::ProcessFailedArgs* args);
  void run_call(PageCall call);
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
                     auto alive = core.lock();
                     if (alive && alive->document == document) alive->post(wide(message));
                   });
  }

  std::weak_ptr<Core> core_;
  HWND window_;
  std::uint64_t document_;
  std::uint64_t id_;
};

ShellResult Core::start() {
  auto chosen = choose_runtime(probe_runtime());
  if (!chosen) return std::unexpected(chosen.error());
  choice = std::move(*chosen);
  std::wstring dll(choice.dll_path.begin(), choice.dll_path.end());
  runtime = LoadLibraryExW(dll.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (!runtime) return std::unexpected(runtime_dll_failure_text(choice, GetLastError()));
  create_environment = reinterpret_cast<wv2::CreateEnvironmentExport>(
      reinterpret_cast<void*>(GetProcAddress(runtime, wv2::CREATE_ENVIRONMENT_EXPORT)));
  if (!create_environment) return std::unexpected(runtime_export_failure_text(choice));
  auto local = platform::local_app_data_folder();
  if (!local)
    return std::unexpected(
        std::string("the webview's data folder cannot be resolved: no Local AppData folder"));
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

ShellResult Core::configure() {
  HRESULT hr = controller->get_CoreWebView2(webview.put());
  if (FAILED(hr) || !webview) return std::unexpected(hresult_text("CoreWebView2", hr));
  const WindowConfig& config = context->config.windows.front();

  Ref<wv2::Settings> settings;
  hr = webview->get_Settings(settings.put());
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
           Setting{&wv2::Settings::put_AreDefaultContextMenusEnabled, FALSE,
                   "AreDefaultContextMenusEnabled"},
           Setting{&wv2::Settings::put_IsZoomControlEnabled, config.zoom_hotkeys,
                   "IsZoomControlEnabled"},
       }) {
    if (hr = (settings.get()->*put)(value); FAILED(hr))
      return std::unexpected(hresult_text(name, hr));
  }
  // Newer runtimes move the window from the page's drag region themselves.
  Ref<wv2::Settings9> settings9;
  if (SUCCEEDED(settings->QueryInterface(wv2::IID_Settings9,
                                         reinterpret_cast<void**>(settings9.put()))) &&
      settings9 && SUCCEEDED(settings9->put_IsNonClientRegionSupportEnabled(TRUE)))
    native_drag = true;

  wv2::EventToken token{};
  auto weak_core = weak();
  auto starting =
      handler<wv2::NavigationStartingHandler, EventSignature<wv2::NavigationStartingArgs>>(
          wv2::IID_NavigationStartingHandler,
          [weak_core](wv2::WebView*, wv2::NavigationStartingArgs* args) {
            if (auto core = weak_core.lock()) core->on_navigation_starting(args);
            return S_OK;
          });
  if (hr = webview->add_NavigationStarting(starting.get(), &token); FAILED(hr))
    return std::unexpected(hresult_text("add_NavigationStarting", hr));
  auto frame_starting =
      handler<wv2::NavigationStartingHandler, EventSignature<wv2::NavigationStartingArgs>>(
          wv2::IID_NavigationStartingHandler,
          [weak_core](wv2::WebView*, wv2::NavigationStartingArgs* args) {
            if (auto core = weak_core.lock()) core->on_frame_navigation_starting(args);
            return S_OK;
          });
  if (hr = webview->add_FrameNavigationStarting(frame_starting.get(), &token); FAILED(hr))
    return std::unexpected(hresult_text("add_FrameNavigationStarting", hr));
  auto new_window =
      handler<wv2::NewWindowRequestedHandler, EventSignature<wv2::NewWindowRequestedArgs>>(
          wv2::IID_NewWindowRequestedHandler,
          [weak_core](wv2::WebView*, wv2::NewWindowRequestedArgs* args) {
            if (auto core = weak_core.lock()) core->on_new_window(args);
            return S_OK;
          });
  if (hr = webview->add_NewWindowRequested(new_window.get(), &token); FAILED(hr))
    return std::unexpected(hresult_text("add_NewWindowRequested", hr));
  auto message =
      handler<wv2::WebMessageReceivedHandler, EventSignature<wv2::WebMessageReceivedArgs>>(
          wv2::IID_WebMessageReceivedHandler,
          [weak_core](wv2::WebView*, wv2::WebMessageReceivedArgs* args) {
            if (auto core = weak_core.lock()) core->on_message(args);
            return S_OK;
          });
  if (hr = webview->add_WebMessageReceived(message.get(), &token); FAILED(hr))
    return std::unexpected(hresult_text("add_WebMessageReceived", hr));
  auto resource =
      handler<wv2::WebResourceRequestedHandler, EventSignature<wv2::WebResourceRequestedArgs>>(
          wv2::IID_WebResourceRequestedHandler,
          [weak_core](wv2::WebView*, wv2::WebResourceRequestedArgs* args) {
            if (auto core = weak_core.lock()) core->on_resource(args);
            return S_OK;
          });
  if (hr = webview->add_WebResourceRequested(resource.get(), &token); FAILED(hr))
    return std::unexpected(hresult_text("add_WebResourceRequested", hr));
  if (hr = webview->AddWebResourceRequestedFilter(APP_REQUEST_FILTER, wv2::RESOURCE_CONTEXT_ALL);
      FAILED(hr))
    return std::unexpected(hresult_text("AddWebResourceRequestedFilter", hr));
  auto process = handler<wv2::ProcessFailedHandler, EventSignature<wv2::ProcessFailedArgs>>(
      wv2::IID_ProcessFailedHandler, [weak_core](wv2::WebView*, wv2::ProcessFailedArgs* args) {
        if (auto core = weak_core.lock()) core->on_process_failed(args);
        return S_OK;
      });
  if (hr = webview->add_ProcessFailed(process.get(), &token); FAILED(hr))
    return std::unexpected(hresult_text("add_ProcessFailed", hr));

  if (hr = controller->put_Bounds(bounds); FAILED(hr))
    return std::unexpected(hresult_text("put_Bounds", hr));
  if (hr = controller->put_IsVisible(TRUE); FAILED(hr))
    return std::unexpected(hresult_text("put_IsVisible", hr));

  // The page loads once the bridge script is in place for every document.
  std::wstring page = wide(std::string(APP_ORIGIN) + "/" + config.url);
  std::wstring script;
  for (const auto& source : context->bridge_scripts) script += wide(source);
  auto added = handler<wv2::AddScriptCompleted, HRESULT(HRESULT, LPCWSTR)>(
      wv2::IID_AddScriptCompleted, [weak_core, page](HRESULT result, LPCWSTR) {
        auto core = weak_core.lock();
        if (!core || !core->webview) return S_OK;
        if (FAILED(result))
          return core->failed(hresult_text("AddScriptToExecuteOnDocumentCreated", result)), S_OK;
        if (HRESULT hr = core->webview->Navigate(page.c_str()); FAILED(hr))
          return core->failed(hresult_text("Navigate", hr)), S_OK;
        core->ready = true;
        for (auto& held : std::exchange(core->held, {})) core->post(std::move(held));
        return S_OK;
      });
  if (hr = webview->AddScriptToExecuteOnDocumentCreated(script.c_str(), added.get()); FAILED(hr))
    return std::unexpected(hresult_text("AddScriptToExecuteOnDocumentCreated", hr));
  return {};
}

void Core::post(std::wstring json) {
  if (!ready || !webview) {
    held.push_back(std::move(json));
    return;
  }
  // Fails only when the page is gone, and with it whatever waited for this.
  (void)webview->PostWebMessageAsJson(json.c_str());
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
  ++document;  // the document that made pending calls is going away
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
  // The command runs from the message loop, not inside the runtime's callback.
  post_to_window(window, [weak = weak(), call = std::get<PageCall>(std::move(*message))]() mutable {
    if (auto core = weak.lock()) core->run_call(std::move(call));
  });
}

void Core::run_call(PageCall call) {
  Responder answer(std::make_unique<WebView2AnswerSink>(weak(), window, document, call.id));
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
  auto restart_later = [this] {
    post_to_window(window, [weak = weak()] {
      if (auto core = weak.lock()) core->restart();
    });
  };
  if (kind == wv2::PROCESS_FAILED_BROWSER_EXITED) return restart_later();
  // The page's state is gone with its process: start it afresh. Other helper
  // processes the runtime restarts by itself.
  if (kind != wv2::PROCESS_FAILED_RENDER_EXITED &&
      kind != wv2::PROCESS_FAILED_RENDER_UNRESPONSIVE &&
      kind != wv2::PROCESS_FAILED_FRAME_RENDER_EXITED)
    return;
  if (!webview || FAILED(webview->Reload())) restart_later();
}

void Core::release() {
  ready = false;
  ++document;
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

  void post_json(std::string_view json) override {
    if (core_) core_->post(wide(json));
  }

  void close() override {
    if (!core_) return;
    core_->release();
    core_.reset();
  }

 private:
  std::shared_ptr<Core> core_;
};

}  // namespace

std::unique_ptr<WebViewHost> make_webview2_host() {
  return std::make_unique<WebView2Host>();
}

}  // namespace qn::win32
