#pragma once

// The WebView2 host in a test: a window of its own thread that runs the host's
// posted work (no display needed), a shell that answers a few test commands,
// and the host attached to both.

#include <windows.h>

#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "lib/desktop/startup.hpp"
#include "lib/win32/webview_host.hpp"
#include "lib/win32/window_thread.hpp"
#include "webview2_test_support.hpp"

namespace qn::wv2test {

// A message-only window that runs WM_QN_RUN work as the shell's window does.
inline HWND host_window(std::string* error) {
  static const bool registered = [] {
    WNDCLASSW window_class{};
    window_class.lpszClassName = L"Wv2TestHostWindow";
    window_class.lpfnWndProc = [](HWND hwnd, UINT message, WPARAM wparam,
                                  LPARAM lparam) -> LRESULT {
      if (message == win32::WM_QN_RUN) {
        win32::run_posted(lparam);
        return 0;
      }
      return DefWindowProcW(hwnd, message, wparam, lparam);
    };
    return RegisterClassW(&window_class) != 0;
  }();
  (void)registered;
  return message_only_window(L"Wv2TestHostWindow", error);
}

// Commands: "echo" resolves with its arguments, "fail" rejects with an error
// object, "hold" keeps its answer until "release" answers it from another
// thread (after its own); any other name is the shell's "not found".
class TestShell final : public Shell {
 public:
  TestShell() { set_invoke_handler(&TestShell::handle); }
  std::shared_ptr<ShellWindow> window(std::string_view) override { return nullptr; }
  void request_exit(int code) override { exit_code = code; }
  TaskRunner& tasks() override { return tasks_; }

  // Answers the held call ("held") from another thread, as a worker does.
  void release_held() {
    if (!held_) return;
    std::thread([held = std::move(*held_)]() mutable { held.resolve_json("\"held\""); }).join();
    held_.reset();
  }
  bool holding() const { return held_.has_value(); }

  std::optional<int> exit_code;

 private:
  static bool handle(Shell& shell, CommandCall& call) {
    auto& self = static_cast<TestShell&>(shell);
    if (call.name == "echo") {
      const auto* args = std::get_if<json::Value>(&call.args);
      call.answer.resolve(args ? *args : json::Value());
    } else if (call.name == "fail") {
      json::Object error;
      error["code"] = json::Value("test_failure");
      call.answer.reject(json::Value(std::move(error)));
    } else if (call.name == "hold") {
      self.held_ = std::move(call.answer);
    } else if (call.name == "release") {
      call.answer.resolve_json("true");
      self.release_held();
    } else {
      return false;
    }
    return true;
  }

  TaskRunner tasks_{1};
  std::optional<Responder> held_;
};

// The host attached to a window of this thread; failures reported later land in `failure`.
struct HostSession {
  HostSession() : context(build_generated_context(embedded_asset_table())) {}
  ~HostSession() { close(); }

  ShellResult attach() {
    std::string error;
    window = host_window(&error);
    if (!window) return std::unexpected("the test's host window: " + error);
    host = win32::make_webview2_host();
    return host->attach(window, context, shell, [this](std::string text) { failure = text; });
  }
  void close() {
    if (host) host->close();
    host.reset();
  }

  GeneratedContext context;
  TestShell shell;
  HWND window = nullptr;
  std::unique_ptr<win32::WebViewHost> host;
  std::optional<std::string> failure;
};

// Sets an environment variable for the life of the object.
class ScopedVariable {
 public:
  ScopedVariable(const wchar_t* name, const std::wstring& value) : name_(name) {
    SetEnvironmentVariableW(name, value.c_str());
  }
  ~ScopedVariable() { SetEnvironmentVariableW(name_, nullptr); }

 private:
  const wchar_t* name_;
};

inline std::wstring ready_runtime_folder() {
  std::wstring dll = fake_dll_in_tree();
  for (int up = 0; up < 3; ++up) dll = dll.substr(0, dll.find_last_of(L'\\'));
  return dll;
}

}  // namespace qn::wv2test
