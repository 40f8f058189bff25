#pragma once

// Start-up of the desktop application and the window behaviour it adds to the
// shell: closing hides the window, a released left click on the tray icon
// brings it back, and only the quit command ends the process.

#include <memory>

#include "commands/window_commands.hpp"  // show_main_window
#include "lib/core/app.hpp"
#include "lib/desktop/desktop_shell.hpp"

namespace qn {

// Builds and runs the application on `shell`; returns the process's exit code.
// Fatal texts go to standard error.
int run(DesktopShell& shell);

// The context-creation thread's body.
GeneratedContext context_thread_body();

ShellResult setup_tray_icon(DesktopShell& app);
void handle_window_event(Shell& app, ShellWindow& window, WindowEvent& event);
void handle_tray_icon_event(Shell& app, const TrayIconEvent& event);

}  // namespace qn
