#pragma once

// The desktop shell on Windows: a frameless Win32 window with a taskbar entry,
// the system's shadow, resize bands and maximising, per-monitor DPI,
// close-to-tray, the notification-area icon (Shell_NotifyIconW) and the message
// loop, and ending with the session. The page is shown by a WebViewHost
// (WebView2's, see webview_host.hpp).

#include <windows.h>

// After windows.h, which they need.
#include <shellapi.h>  // Shell_NotifyIconW
#include <uxtheme.h>   // MARGINS

#include <memory>

#include "lib/desktop/desktop_shell.hpp"
#include "lib/win32/pure/window_frame.hpp"  // tray_event_from_message
#include "lib/win32/webview_host.hpp"

namespace qn::win32 {

// The notification-area icon's callback message; lParam carries the mouse
// message (NOTIFYICON_VERSION_4).
inline constexpr UINT WM_QN_TRAY = WM_APP + 1;

// System calls whose effect a test cannot watch, so that it puts its own: the
// frameless window's drop shadow (DwmExtendFrameIntoClientArea, looked up at
// run time; Wine composes no shadow), ending the process when the session
// ends, and the notification-area icon's calls, which wait for the tray and
// meanwhile run the window's sent messages (a test sends them there).
struct SystemCalls {
  HRESULT(WINAPI* extend_frame)(HWND, const MARGINS*) = nullptr;
  void(WINAPI* exit_process)(UINT) = nullptr;
  BOOL(WINAPI* notify_icon)(DWORD, PNOTIFYICONDATAW) = &Shell_NotifyIconW;
};
SystemCalls system_calls();

// The executable's icon group (its resource script's first icon).
inline constexpr WORD APP_ICON_ID = 1;

// The frame that DWM extends into the client area: one pixel on each side is
// enough for it to draw the shadow, and the window paints over it.
inline constexpr MARGINS SHADOW_MARGINS{1, 1, 1, 1};

class Win32Shell final : public DesktopShell {
 public:
  // With the WebView2 host. Makes the process per-monitor DPI aware: the shell
  // is built before any window exists.
  Win32Shell();
  // With this host, or none: a window without a page.
  explicit Win32Shell(std::unique_ptr<WebViewHost> webview, SystemCalls calls = system_calls());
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
  ShellResult create_main_window(const WindowConfig& config);
  ShellResult attach_webview(const GeneratedContext& context);
  std::expected<int, std::string> message_loop();
  std::shared_ptr<State> state_;
};

}  // namespace qn::win32
