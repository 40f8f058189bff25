#pragma once

// The desktop shell on Windows: a frameless Win32 window with a taskbar entry,
// close-to-tray, the notification-area icon (Shell_NotifyIconW) and the message
// loop. The page is shown by a WebViewHost (WebView2's, see webview_host.hpp).

#include <windows.h>

#include <memory>

#include "lib/desktop/desktop_shell.hpp"
#include "lib/win32/webview_host.hpp"

namespace qn::win32 {

// The notification-area icon's callback message; lParam carries the mouse
// message (NOTIFYICON_VERSION_4).
inline constexpr UINT WM_QN_TRAY = WM_APP + 1;

class Win32Shell final : public DesktopShell {
 public:
  // With the WebView2 host.
  Win32Shell();
  // With this host, or none: a window without a page.
  explicit Win32Shell(std::unique_ptr<WebViewHost> webview);
  ~Win32Shell() override;

  std::shared_ptr<ShellWindow> window(std::string_view label) override;
  void request_exit(int code) override;
  TaskRunner& tasks() override;

  ShellResult add_tray_icon(TrayIconSpec spec) override;
  const GeneratedContext& context() const override;
  std::expected<int, std::string> run(const GeneratedContext& context) override;

  // The main window's handle once run() has created it (tests post messages to it).
  HWND main_hwnd() const;

  struct State;

 private:
  std::expected<int, std::string> run_loop(const GeneratedContext& context);
  std::shared_ptr<State> state_;
};

// The tray event a notification-area callback's mouse message stands for.
std::optional<TrayIconEvent> tray_event_from_message(UINT mouse_message);

}  // namespace qn::win32
