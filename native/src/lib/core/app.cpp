/*
 * Creates the controller, registers it with the shell and only then installs the dispatcher, so no
 * call is dispatched before the managed state exists; each failure returns its text.
 */
#include "lib/core/app.hpp"

#include <utility>

#include "lib/core/command_table.hpp"

namespace qn {

std::expected<void, std::string> start_native_side(Shell& shell,
                                                   ManagedVpnController::Options options) {
  auto controller = ManagedVpnController::create(std::move(options));
  if (!controller) return std::unexpected(std::move(controller.error()));
  if (auto managed = shell.manage(std::move(*controller)); !managed)
    return std::unexpected(std::move(managed.error()));
  shell.set_invoke_handler(dispatch_command);
  return {};
}

}  // namespace qn
