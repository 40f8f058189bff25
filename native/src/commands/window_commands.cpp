/*
 * Looks up window "main" on every call instead of keeping it, so each command acts on whatever
 * window exists at that moment, and quitting asks the shell for exit code 0.
 */
#include "commands/window_commands.hpp"

namespace qn {

void show_main_window(Shell& app) {
  auto window = app.window(MAIN_WINDOW_LABEL);
  if (!window) return;
  (void)window->unminimize();
  (void)window->show();
  (void)window->set_focus();
}

void desktop_show_window(Shell& app) {
  show_main_window(app);
}

void desktop_hide_window(Shell& app) {
  if (auto window = app.window(MAIN_WINDOW_LABEL)) (void)window->hide();
}

void desktop_minimize_window(Shell& app) {
  if (auto window = app.window(MAIN_WINDOW_LABEL)) (void)window->minimize();
}

void desktop_quit_app(Shell& app) {
  app.request_exit(0);
}

}  // namespace qn
