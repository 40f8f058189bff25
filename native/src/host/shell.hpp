#pragma once

// What the native side needs of the desktop shell that hosts the page: the
// managed state, the windows, events to a window, the exit request, the task
// runtime and the delivery of the page's command calls with their one-shot
// answers. The desktop application implements it with a real window and
// webview, the headless host without one.
//
// Threads: calls are delivered on the shell's event-loop thread. Window
// operations run there too, but ShellWindow::emit, Shell::window and the answer
// of a call (Responder) may be used from any thread (a worker answers its call
// when its job ends); implementations marshal to their event loop as needed.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "host/tasks.hpp"
#include "records/json_value.hpp"
#include "state/controller.hpp"

namespace qn {

// The label of the one application window.
inline constexpr std::string_view MAIN_WINDOW_LABEL = "main";

// Nothing, or the shell's error text.
using ShellResult = std::expected<void, std::string>;

class ShellWindow {
 public:
  virtual ~ShellWindow() = default;

  virtual ShellResult unminimize() = 0;
  virtual ShellResult show() = 0;
  virtual ShellResult hide() = 0;
  virtual ShellResult minimize() = 0;
  virtual ShellResult set_focus() = 0;

  // Sends the event `name` with a JSON payload (compact text) to this window's page.
  virtual ShellResult emit(std::string_view name, std::string_view payload_json) = 0;
};

// How a shell receives the answer of one call. Each call gets exactly one of
// the two, once.
class CallAnswerSink {
 public:
  virtual ~CallAnswerSink() = default;
  // The result as compact JSON text ("null" for commands without a result).
  virtual void resolve(std::string compact_json) = 0;
  // The rejection value: an AppError object or a JSON string.
  virtual void reject(json::Value error) = 0;
};

// The one-shot answer of a call. Move-only; answers at most once (later
// answers are ignored). One dropped without an answer rejects its call with an
// internal-error text, so that the page never waits forever.
class Responder {
 public:
  explicit Responder(std::unique_ptr<CallAnswerSink> sink) : sink_(std::move(sink)) {}
  Responder(Responder&&) noexcept = default;
  Responder& operator=(Responder&& other) noexcept;
  Responder(const Responder&) = delete;
  Responder& operator=(const Responder&) = delete;
  ~Responder();

  void resolve_json(std::string compact_json);
  void resolve(const json::Value& value);
  void reject(json::Value error);
  void reject_text(std::string_view text) { reject(json::Value(text)); }

  // False once answered (or moved from).
  bool pending() const { return sink_ != nullptr; }

 private:
  void drop_unanswered();
  std::unique_ptr<CallAnswerSink> sink_;
};

// The argument of a call: normally a JSON object; some webviews can deliver a
// raw byte payload instead.
using RawPayload = std::vector<std::uint8_t>;
using InvokeArgs = std::variant<json::Value, RawPayload>;

struct CommandCall {
  std::string name;
  InvokeArgs args;
  Responder answer;
};

class Shell;
// Takes the call (and answers it, now or later) and returns true, or leaves it
// untouched and returns false when it does not know the command.
using InvokeHandler = bool (*)(Shell& app, CommandCall& call);

class Shell {
 public:
  virtual ~Shell() = default;

  // The window with this label, or null when there is none.
  virtual std::shared_ptr<ShellWindow> window(std::string_view label) = 0;

  // Asks the shell to end its event loop and the process with `code`.
  virtual void request_exit(int code) = 0;

  // The runtime on which the long-running commands run their jobs. Must stay
  // usable until the shell is destroyed; the shell joins it before its own
  // window and answer plumbing goes away.
  virtual TaskRunner& tasks() = 0;

  // The one managed state, registered by start-up before any call is delivered.
  // A second registration is refused (the text is a fatal start-up error).
  ShellResult manage(ManagedVpnController state);
  // A further reference to the managed state, or nothing before registration.
  std::optional<ManagedVpnController> managed_state() const { return state_; }

  // Registered by start-up before any call is delivered.
  void set_invoke_handler(InvokeHandler handler) { handler_ = handler; }

  // Hands one call of the page to the invoke handler; a call that it does not
  // take is rejected with command_not_found_text. Call on the event-loop thread.
  void deliver(CommandCall call);

 private:
  std::optional<ManagedVpnController> state_;
  InvokeHandler handler_ = nullptr;
};

}  // namespace qn
