/*
 * Maps each command name the page can invoke to a runner, and holds the request readers and answer
 * paths those runners share. dispatch_command finds the row by name and calls its run function.
 * Event-loop rows read the request, look up the managed state, run the body at once and answer
 * under answer_order(). Worker rows read the request and pass it, with the answer, to a
 * long-running command that answers later.
 */
#include "lib/core/command_table.hpp"

#include <expected>
#include <mutex>
#include <utility>

#include "commands/account_commands.hpp"
#include "commands/catalogue_commands.hpp"
#include "commands/long_running_commands.hpp"
#include "commands/status_commands.hpp"
#include "commands/window_commands.hpp"
#include "lib/core/answer.hpp"

namespace qn {

// Builds every request rejection: for command "vpn_connect" and reason "bad port" the text is:
// invalid args `request` for command `vpn_connect`: bad port.
std::string invalid_request_text(std::string_view command, std::string_view reason) {
  std::string text = "invalid args `request` for command `";
  text += command;
  text += "`: ";
  text += reason;
  return text;
}

// Nests its reason inside invalid_request_text, so the name appears twice: ...for command
// `vpn_connect`: command vpn_connect missing required key request.
std::string missing_request_text(std::string_view command) {
  std::string reason = "command ";
  reason += command;
  reason += " missing required key request";
  return invalid_request_text(command, reason);
}

// For a call whose arguments arrived as raw bytes rather than a JSON value; both readers check
// this first.
std::string bytes_payload_text(std::string_view command) {
  std::string reason = "command ";
  reason += command;
  reason += " expected a value for key request but the IPC call used a bytes payload";
  return invalid_request_text(command, reason);
}

namespace {

// The member "request" of the argument object; null when it is absent or the
// arguments are not an object.
const json::Value* request_member(const json::Value& args) {
  const json::Object* object = args.as_object();
  if (!object) return nullptr;
  auto found = object->find("request");
  return found == object->end() ? nullptr : &found->second;
}

// Three failures, checked in order: bytes instead of a JSON value, no "request" member, and a
// member that read_value<R> rejects. A null member is not absent here and goes on to read_value.
template <class R>
std::expected<R, std::string> read_required(std::string_view command, const InvokeArgs& args) {
  const json::Value* value = std::get_if<json::Value>(&args);
  if (!value) return std::unexpected(bytes_payload_text(command));
  const json::Value* request = request_member(*value);
  if (!request) return std::unexpected(missing_request_text(command));
  auto record = json::read_value<R>(*request);
  if (!record) return std::unexpected(invalid_request_text(command, record.error()));
  return std::move(*record);
}

// Absent or null gives no request.
template <class R>
std::expected<std::optional<R>, std::string> read_optional(std::string_view command,
                                                           const InvokeArgs& args) {
  const json::Value* value = std::get_if<json::Value>(&args);
  if (!value) return std::unexpected(bytes_payload_text(command));
  const json::Value* request = request_member(*value);
  // Unlike read_required, a null member counts as absent, but a bytes payload is still rejected.
  if (!request || request->is_null()) return std::optional<R>();
  auto record = json::read_value<R>(*request);
  if (!record) return std::unexpected(invalid_request_text(command, record.error()));
  return std::optional<R>(std::move(*record));
}

// A body that needs the managed state: answers with what it returns.
template <auto Body>
void run_state_command(Shell& app, CommandCall& call) {
  auto state = app.managed_state();
  if (!state) return call.answer.reject_text(NO_MANAGED_STATE_TEXT);
  auto outcome = Body(*state);
  // The answer is sent while answer_order() is held, so it cannot interleave with any other holder
  // of that lock.
  std::lock_guard order(answer_order());
  answer_call(call.answer, outcome);
}

template <class R, auto Body>
void run_state_command_with(Shell& app, CommandCall& call) {
  // The request is read before the state is looked up, so an unreadable request is rejected even
  // when no state is registered.
  auto request = read_required<R>(call.name, call.args);
  if (!request) return call.answer.reject_text(request.error());
  auto state = app.managed_state();
  if (!state) return call.answer.reject_text(NO_MANAGED_STATE_TEXT);
  auto outcome = Body(*state, std::move(*request));
  std::lock_guard order(answer_order());
  answer_call(call.answer, outcome);
}

// Window commands need neither state nor request: they ignore the arguments and always answer
// null.
template <void (*Body)(Shell&)>
void run_window_command(Shell& app, CommandCall& call) {
  Body(app);
  answer_null(call.answer);
}

// The answer is moved into vpn_connect, which answers it later; this runner answers only a
// rejected request.
void run_vpn_connect(Shell& app, CommandCall& call) {
  auto request = read_required<ConnectTunnelRequest>(call.name, call.args);
  if (!request) return call.answer.reject_text(request.error());
  vpn_connect(app, std::move(*request), std::move(call.answer));
}

void run_vpn_disconnect(Shell& app, CommandCall& call) {
  auto request = read_optional<DisconnectTunnelRequest>(call.name, call.args);
  if (!request) return call.answer.reject_text(request.error());
  vpn_disconnect(app, std::move(*request), std::move(call.answer));
}

void run_install_wireguard(Shell& app, CommandCall& call) {
  desktop_install_wireguard(app, std::move(call.answer));
}

void run_download_wireguard_installer(Shell& app, CommandCall& call) {
  desktop_download_wireguard_installer(app, std::move(call.answer));
}

constexpr auto loop = CommandThread::event_loop;
constexpr auto worker = CommandThread::worker;

}  // namespace

// One row per command, 21 in all; the fourth field is false only for the four window commands. The
// worker rows are exactly those whose runner moves the answer on to a long-running command.
const std::array<CommandEntry, 21> COMMAND_TABLE = {{
    {"bootstrap_state", RequestArg::none, loop, true, run_state_command<bootstrap_state>},
    {"desktop_get_auth", RequestArg::none, loop, true, run_state_command<desktop_get_auth>},
    {"desktop_login", RequestArg::required, loop, true,
     run_state_command_with<AuthRequest, desktop_login>},
    {"desktop_register", RequestArg::required, loop, true,
     run_state_command_with<AuthRequest, desktop_register>},
    {"desktop_send_verification_code", RequestArg::required, loop, true,
     run_state_command_with<VerificationCodeRequest, desktop_send_verification_code>},
    {"desktop_logout", RequestArg::none, loop, true, run_state_command<desktop_logout>},
    {"desktop_get_public_bootstrap", RequestArg::none, loop, true,
     run_state_command<desktop_get_public_bootstrap>},
    {"desktop_get_plans", RequestArg::none, loop, true, run_state_command<desktop_get_plans>},
    {"desktop_get_wireguard_install_status", RequestArg::none, loop, true,
     run_state_command<desktop_get_wireguard_install_status>},
    {"desktop_download_wireguard_installer", RequestArg::none, worker, true,
     run_download_wireguard_installer},
    {"desktop_install_wireguard", RequestArg::none, worker, true, run_install_wireguard},
    {"vpn_get_status", RequestArg::none, loop, true, run_state_command<vpn_get_status>},
    {"vpn_connect", RequestArg::required, worker, true, run_vpn_connect},
    {"vpn_disconnect", RequestArg::optional, worker, true, run_vpn_disconnect},
    {"vpn_get_backend_health", RequestArg::none, loop, true,
     run_state_command<vpn_get_backend_health>},
    {"vpn_collect_diagnostics", RequestArg::none, loop, true,
     run_state_command<vpn_collect_diagnostics>},
    {"request_connection_action", RequestArg::required, loop, true,
     run_state_command_with<ConnectionActionRequest, request_connection_action>},
    {"desktop_show_window", RequestArg::none, loop, false, run_window_command<desktop_show_window>},
    {"desktop_hide_window", RequestArg::none, loop, false, run_window_command<desktop_hide_window>},
    {"desktop_minimize_window", RequestArg::none, loop, false,
     run_window_command<desktop_minimize_window>},
    {"desktop_quit_app", RequestArg::none, loop, false, run_window_command<desktop_quit_app>},
}};

// A linear scan with exact, case-sensitive comparison; no name repeats, so the first match is the
// only one.
const CommandEntry* find_command(std::string_view name) {
  for (const auto& entry : COMMAND_TABLE)
    if (entry.name == name) return &entry;
  return nullptr;
}

// Returns false for an unknown name without touching the call, so another handler may take it.
bool dispatch_command(Shell& app, CommandCall& call) {
  const CommandEntry* entry = find_command(call.name);
  if (!entry) return false;
  // An exception from the runner is caught here; a call already answered, or whose answer was
  // moved away, is not pending and gets no second answer, and true is still returned.
  try {
    entry->run(app, call);
  } catch (...) {
    // The page gets an answer instead of the program going down; a lock held by
    // the body was poisoned on the way out.
    if (call.answer.pending()) call.answer.reject_text(INTERNAL_ERROR_TEXT);
  }
  return true;
}

}  // namespace qn
