/*
 * Drives desktop start-up: start the native side, register the tray-icon setup step and the close
 * listener, build the generated context on its own 8 MiB-stack thread, then run the shell with it.
 * Each failure writes a text to standard error and returns FATAL_EXIT_CODE; otherwise the shell's
 * own exit code is returned.
 */
#include "lib/desktop/startup.hpp"

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "commands/window_commands.hpp"
#include "lib/desktop/stack_thread.hpp"
#include "records/app_identity.hpp"
#include "records/messages.hpp"

namespace qn {

namespace {

constexpr std::size_t CONTEXT_STACK_BYTES = 8 * 1024 * 1024;
constexpr std::string_view CONTEXT_THREAD_NAME = "generated-context-builder";

void fatal(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
}

// Faults that the start-up tests provoke; absent from shipped builds.
bool test_fault([[maybe_unused]] std::string_view which) {
#ifdef QN_TEST_HOOKS
  // Only an exact match with the variable's value triggers a fault; the names used here are
  // "context", "setup" and "context-thread".
  const char* fault = std::getenv("QN_TEST_SHELL_FAULT");
  return fault != nullptr && which == fault;
#else
  return false;
#endif
}

}  // namespace

GeneratedContext context_thread_body() {
  if (test_fault("context")) throw std::runtime_error("context builder fault (test)");
  return build_generated_context(embedded_asset_table());
}

void handle_tray_icon_event(Shell& app, const TrayIconEvent& event) {
  // Only a released left click shows the window; presses, double clicks and other buttons do
  // nothing.
  if (event.kind == TrayIconEvent::Kind::click && event.button == MouseButton::left &&
      event.state == ButtonState::released)
    show_main_window(app);
}

void handle_window_event(Shell& app, ShellWindow&, WindowEvent& event) {
  if (event.kind != WindowEvent::Kind::close_requested) return;
  // Every close request is vetoed and the main window hidden, so closing never ends the process; a
  // failed hide is ignored.
  event.prevent_close = true;
  if (auto window = app.window(MAIN_WINDOW_LABEL)) (void)window->hide();
}

ShellResult setup_tray_icon(DesktopShell& app) {
  if (test_fault("setup")) return std::unexpected(std::string("tray icon fault (test)"));
  DesktopShell* handle = &app;
  TrayIconSpec spec;
  const auto& icon = app.context().default_window_icon;
  // An empty default icon is a setup error rather than being passed to add_tray_icon.
  if (icon.rgba.empty()) return std::unexpected(std::string(DEFAULT_ICON_MISSING_TEXT));
  spec.image = icon;
  spec.tooltip = std::string(PRODUCT_NAME);
  spec.on_event = [handle](const TrayIconEvent& event) { handle_tray_icon_event(*handle, event); };
  return app.add_tray_icon(std::move(spec));
}

int run(DesktopShell& shell) {
  if (auto started = start_native_side(shell); !started) {
    fatal(started.error());
    return FATAL_EXIT_CODE;
  }
  shell.set_setup(setup_tray_icon);
  shell.add_window_event_listener([&shell](ShellWindow& window, WindowEvent& event) {
    handle_window_event(shell, window, event);
  });

  std::optional<GeneratedContext> context;
  // The "context-thread" fault skips starting the thread and reports it as not started.
  auto outcome = test_fault("context-thread")
                     ? StackThreadOutcome::failed_to_start
                     : run_on_stack_thread(CONTEXT_STACK_BYTES, std::string(CONTEXT_THREAD_NAME),
                                           [&context] { context.emplace(context_thread_body()); });
  if (outcome == StackThreadOutcome::failed_to_start) {
    fatal(CONTEXT_THREAD_FAILED_TEXT);
    return FATAL_EXIT_CODE;
  }
  // A body that threw and one that ended without storing a context both give CONTEXT_FAILED_TEXT.
  if (outcome == StackThreadOutcome::ended_abnormally || !context) {
    fatal(CONTEXT_FAILED_TEXT);
    return FATAL_EXIT_CODE;
  }

  auto code = shell.run(*context);
  if (!code) {
    fatal(run_failed_text(code.error()));
    return FATAL_EXIT_CODE;
  }
  return *code;
}

}  // namespace qn
