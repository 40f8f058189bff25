#pragma once

// The desktop shell as start-up drives it: the shell seam plus the setup step,
// the window-event listener, the notification-area icon and running the event
// loop with the application context. Implemented with GTK + WebKitGTK on Linux
// and with Win32 on Windows.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/shell.hpp"
#include "lib/context/generated_context.hpp"

namespace qn {

struct WindowEvent {
  enum class Kind { close_requested, other };
  Kind kind = Kind::other;
  // Set by a listener to veto a close request.
  bool prevent_close = false;
};

enum class MouseButton { left, right, middle };
enum class ButtonState { pressed, released };

struct TrayIconEvent {
  enum class Kind { click, double_click, enter, move, leave };
  Kind kind = Kind::click;
  MouseButton button = MouseButton::left;
  ButtonState state = ButtonState::released;
};

struct TrayIconSpec {
  RgbaIcon image;
  std::string tooltip;
  std::function<void(const TrayIconEvent&)> on_event;
};

class DesktopShell;
// Runs once on the event-loop thread after the configured windows exist; an
// error is fatal ("Failed to setup app: {}").
using SetupStep = std::function<ShellResult(DesktopShell&)>;
using WindowEventListener = std::function<void(ShellWindow& window, WindowEvent& event)>;

class DesktopShell : public Shell {
 public:
  void set_setup(SetupStep step) { setup_ = std::move(step); }
  void add_window_event_listener(WindowEventListener listener) {
    window_listeners_.push_back(std::move(listener));
  }

  // Builds and shows the notification-area icon; the shell keeps it.
  virtual ShellResult add_tray_icon(TrayIconSpec spec) = 0;

  // The context the shell runs with (valid once run() has started).
  virtual const GeneratedContext& context() const = 0;

  // Prepares the window runtime, creates the configured windows, calls the
  // setup step and runs the event loop on the calling thread until an exit is
  // requested. Returns the exit code, or the shell's error text when it cannot
  // prepare or run ("Failed to setup app: ..." when the setup step fails).
  virtual std::expected<int, std::string> run(const GeneratedContext& context) = 0;

  // For implementations: the setup step and the listeners, on the event-loop thread.
  ShellResult run_setup() { return setup_ ? setup_(*this) : ShellResult(); }
  void raise_window_event(ShellWindow& window, WindowEvent& event) {
    for (auto& listener : window_listeners_) listener(window, event);
  }

 private:
  SetupStep setup_;
  std::vector<WindowEventListener> window_listeners_;
};

}  // namespace qn
