#include "lib/core/command_table.hpp"

#include "commands/account_commands.hpp"
#include "commands/catalogue_commands.hpp"
#include "commands/long_running_commands.hpp"
#include "commands/status_commands.hpp"
#include "commands/window_commands.hpp"
#include "lib/core/command_runner.hpp"
#include "records/messages.hpp"

namespace qn {

namespace {

constexpr auto loop = CommandThread::event_loop;
constexpr auto worker = CommandThread::worker;

// One row: the name, the thread and the body (see command_runner.hpp).
template <CommandThread Thread, auto Body>
constexpr CommandEntry command(std::string_view name) {
  return {name, &runner::run_command<Thread, Body>};
}

constexpr CommandEntry COMMANDS[] = {
    command<loop, bootstrap_state>("bootstrap_state"),
    command<loop, desktop_get_auth>("desktop_get_auth"),
    command<loop, desktop_login>("desktop_login"),
    command<loop, desktop_register>("desktop_register"),
    command<loop, desktop_send_verification_code>("desktop_send_verification_code"),
    command<loop, desktop_logout>("desktop_logout"),
    command<loop, desktop_get_public_bootstrap>("desktop_get_public_bootstrap"),
    command<loop, desktop_get_plans>("desktop_get_plans"),
    command<loop, desktop_get_wireguard_install_status>("desktop_get_wireguard_install_status"),
    command<worker, desktop_download_wireguard_installer_worker>(
        "desktop_download_wireguard_installer"),
    command<worker, desktop_install_wireguard_worker>("desktop_install_wireguard"),
    command<loop, vpn_get_status>("vpn_get_status"),
    command<worker, vpn_connect_worker>("vpn_connect"),
    command<worker, vpn_disconnect_worker>("vpn_disconnect"),
    command<loop, vpn_get_backend_health>("vpn_get_backend_health"),
    command<loop, vpn_collect_diagnostics>("vpn_collect_diagnostics"),
    command<loop, request_connection_action>("request_connection_action"),
    command<loop, desktop_show_window>("desktop_show_window"),
    command<loop, desktop_hide_window>("desktop_hide_window"),
    command<loop, desktop_minimize_window>("desktop_minimize_window"),
    command<loop, desktop_quit_app>("desktop_quit_app"),
};

}  // namespace

const std::span<const CommandEntry> COMMAND_TABLE = COMMANDS;

const CommandEntry* find_command(std::string_view name) {
  for (const auto& entry : COMMAND_TABLE)
    if (entry.name == name) return &entry;
  return nullptr;
}

bool dispatch_command(Shell& app, CommandCall& call) {
  const CommandEntry* entry = find_command(call.name);
  if (!entry) return false;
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
