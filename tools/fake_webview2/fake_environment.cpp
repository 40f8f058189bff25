// The fake runtime's environment: the export a host calls first, the
// environment object it completes with, and what the host's options answered.

#include <windows.h>

#include <thread>

#include "fake_runtime.hpp"
#include "fake_webview2_control.h"

namespace fake {
namespace {

// read_options queries the host's options object for this interface before it calls any slot of
// its table.
const GUID IID_ENVIRONMENT_OPTIONS = guid("2FDE08A8-1E9A-4766-8C05-95A9CEB9D1C5");

// The events of ICoreWebView2Environment.
constexpr Event new_browser_version_available{"NewBrowserVersionAvailable", 6};

// Reads the version from the fake's own path. For ...\R\V\EBWebView\x64\X.dll, the three cuts
// leave ...\R\V and the last component gives V. With no separator left, the version stays 0.0.0.0.
HRESULT STDMETHODCALLTYPE env_browser_version(Environment* self, LPWSTR* out) {
  enter(self, "BrowserVersionString");
  if (!out) return E_POINTER;
  // <root>\<version>\EBWebView\x64\EmbeddedBrowserWebView.dll
  wchar_t path[MAX_PATH] = {};
  GetModuleFileNameW(own_module(), path, MAX_PATH);
  std::wstring text = path;
  std::wstring version = L"0.0.0.0";
  // find_last_of returning npos makes substr keep the whole text, so a short path simply stops
  // shrinking.
  for (int up = 0; up < 3; ++up) text = text.substr(0, text.find_last_of(L"\\/"));
  if (auto cut = text.find_last_of(L"\\/"); cut != std::wstring::npos)
    version = text.substr(cut + 1);
  *out = co_string(version);
  return S_OK;
}

// A null reason or null headers become empty strings. The response keeps its own reference to the
// content, which drop_stream later gives back.
HRESULT STDMETHODCALLTYPE env_create_response(Environment* self, IStream* content, int status,
                                              LPCWSTR reason, LPCWSTR headers, void** out) {
  enter(self, "CreateWebResourceResponse", std::to_string(status));
  if (!out) return E_POINTER;
  auto* response = make<Response>(Kind::response);
  response->status = status;
  response->reason = reason ? reason : L"";
  response->headers = headers ? headers : L"";
  if (content) {
    content->AddRef();
    response->content = content;
  }
  hand_out(response, out);
  return S_OK;
}

// The parent is checked before anything is queued, and a sink passed here is always completed
// later from the posted task, never during this call.
HRESULT STDMETHODCALLTYPE env_create_controller(Environment* self, HWND parent, IUnknown* sink) {
  enter(self, "CreateCoreWebView2Controller");
  if (!sink) return E_POINTER;
  if (!IsWindow(parent)) return E_INVALIDARG;
  // A parent owned by another thread is recorded as an error, but creation still goes ahead.
  if (GetWindowThreadProcessId(parent, nullptr) != GetCurrentThreadId())
    record_error("the controller's parent window belongs to another thread");
  // The reference keeps the sink alive until the posted task runs. create_controller releases it
  // on both of its paths.
  sink->AddRef();
  post([parent, sink] { create_controller(parent, sink); });
  return S_OK;
}

// A null options object gives a JSON null. An object without the options interface gives an empty
// JSON object. Otherwise the result has one member for each getter that succeeded.
json::Value read_options(IUnknown* options) {
  if (!options) return json::Value();
  void* raw = nullptr;
  if (FAILED(options->QueryInterface(IID_ENVIRONMENT_OPTIONS, &raw)) || !raw)
    return json::Value(json::Object{});
  auto* object = static_cast<IUnknown*>(raw);
  // The first word of a COM object points to its method table, so slots are called by index from
  // here.
  auto* table = *reinterpret_cast<Fn* const*>(object);
  using GetText = HRESULT(STDMETHODCALLTYPE*)(IUnknown*, LPWSTR*);
  using GetBool = HRESULT(STDMETHODCALLTYPE*)(IUnknown*, BOOL*);
  json::Object out;
  auto text = [&](const char* name, int slot) {
    LPWSTR value = nullptr;
    // A getter that fails leaves its name out of the result. A null string it returns is stored as
    // JSON null, and CoTaskMemFree ignores null.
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
  // This releases the reference QueryInterface added.
  object->Release();
  return out;
}

}  // namespace

const Interface& environment_interface() {
  static const Interface table{
      "Environment",
      8,
      {guid("B96D755E-0319-4E92-A296-23436F46A1FC")},
      join({{method(3, &env_create_controller), method(4, &env_create_response),
             method(5, &env_browser_version)},
            event_methods<new_browser_version_available>()})};
  return table;
}

}  // namespace fake

using namespace fake;

// The export records what the host passed, resets the per-environment state and queues the
// completion. It returns before the host's handler runs.
extern "C" __declspec(dllexport) HRESULT
    __stdcall CreateWebViewEnvironmentWithOptionsInternal(bool check_running_instance,
                                                          int runtime_type, PCWSTR user_data_folder,
                                                          IUnknown* options, IUnknown* handler) {
  // Once used, the fake stays loaded: its state outlives the host's FreeLibrary.
  HMODULE pinned = nullptr;
  // Pinning keeps the module loaded for the rest of the process, so the posted tasks and the
  // control thread never outlive the code they run.
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                     reinterpret_cast<LPCWSTR>(&CreateWebViewEnvironmentWithOptionsInternal),
                     &pinned);
  std::string fail = env_text(FAKE_WEBVIEW2_ENV_FAIL);
  APTTYPE apartment_type{};
  APTTYPEQUALIFIER qualifier{};
  // Failing to get the apartment, as on a thread without COM, counts as not single-threaded.
  bool sta = SUCCEEDED(CoGetApartmentType(&apartment_type, &qualifier)) &&
             (apartment_type == APTTYPE_STA || apartment_type == APTTYPE_MAINSTA);
  bool start_control = false;
  std::string control = env_text(FAKE_WEBVIEW2_ENV_CONTROL);
  {
    Lock lock(state().mutex);
    auto& s = state();
    s.log.push_back(log_entry("CreateWebViewEnvironmentWithOptionsInternal",
                              user_data_folder ? narrow(user_data_folder) : "(null)"));
    // The error is recorded, but the environment is still created.
    if (!sta)
      error_locked(
          "the environment was created on a thread that is not in a single-threaded "
          "apartment");
    s.apartment = GetCurrentThreadId();
    s.created = true;
    s.check_running = check_running_instance;
    s.runtime_type = runtime_type;
    s.data_folder = user_data_folder ? narrow(user_data_folder) : "";
    // Each call clears the objects, scripts, filters, executed scripts, navigations and reload
    // count of the previous environment, while the log keeps growing.
    s.environment = nullptr;
    s.controller = nullptr;
    s.webview = nullptr;
    s.scripts.clear();
    s.filters.clear();
    s.executed.clear();
    s.navigations.clear();
    s.reloads = 0;
    // The control server starts at most once per process. The first call that finds the variable
    // set starts it, and control_started then stops every later call from doing so.
    start_control = !control.empty() && !s.control_started;
    s.control_started = s.control_started || start_control;
  }
  dispatcher_of_this_thread();
  if (start_control) std::thread(serve, widen(control)).detach();
  // The state reset and the control server happen before these checks, so a null handler or an
  // "export" failure still leaves the call recorded.
  if (!handler) return E_POINTER;
  // Setting the fail variable to "export" makes the call fail without queueing a completion.
  if (fail == "export") return E_FAIL;
  json::Value read = read_options(options);
  {
    Lock lock(state().mutex);
    state().options = std::move(read);
  }
  // The reference keeps the handler alive until the posted task releases it.
  handler->AddRef();
  // fail is captured by value because the local string is gone by the time the task runs.
  post([handler, fail] {
    log_call("Completed.Environment");
    // Setting the fail variable to "environment" completes with ERROR_FILE_NOT_FOUND and a null
    // environment.
    if (fail == "environment") {
      invoke_completed(handler, HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), nullptr);
    } else {
      auto* environment = make<Environment>(Kind::environment);
      {
        Lock lock(state().mutex);
        state().environment = environment;
      }
      lend(environment, [&] { invoke_completed(handler, S_OK, environment); });
    }
    handler->Release();
  });
  return S_OK;
}
