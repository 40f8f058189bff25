#pragma once

// The desktop shell on Linux: a GTK 3 window with a WebKitGTK view that serves
// the embedded page on the app's own scheme, the script bridge, the tray icon
// and the GLib main loop.

#include <memory>
#include <string_view>

#include "lib/desktop/desktop_shell.hpp"

namespace qn::gtk {

// The page's origin: a scheme of its own, registered as secure.
inline constexpr std::string_view APP_SCHEME = "qnapp";
inline constexpr std::string_view APP_ORIGIN = "qnapp://localhost";

class GtkShell final : public DesktopShell {
 public:
  GtkShell();
  ~GtkShell() override;

  std::shared_ptr<ShellWindow> window(std::string_view label) override;
  void request_exit(int code) override;
  TaskRunner& tasks() override;

  ShellResult add_tray_icon(TrayIconSpec spec) override;
  const GeneratedContext& context() const override;
  std::expected<int, std::string> run(const GeneratedContext& context) override;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

// True when `uri` belongs to the app's own origin (scheme and host, exactly).
bool is_app_origin(std::string_view uri);

}  // namespace qn::gtk
