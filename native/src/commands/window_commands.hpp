#pragma once

// The window and quit commands. None takes the controller lock; none fails:
// a missing window "main" and failed window operations are ignored.

#include "host/shell.hpp"

namespace qn {

// Unminimises, shows and focuses window "main", each step whatever became of
// the one before. Also what a left click on the tray icon does.
void show_main_window(Shell& app);

void desktop_show_window(Shell& app);
void desktop_hide_window(Shell& app);
void desktop_minimize_window(Shell& app);
// Asks the shell to end the program with exit code 0.
void desktop_quit_app(Shell& app);

}  // namespace qn
