#pragma once

// The start-up shared by the desktop application and the headless host: build
// the controller, make it the shell's managed state and register the command
// table as the invoke handler.

#include <expected>
#include <string>

#include "host/shell.hpp"
#include "state/controller.hpp"

namespace qn {

// Fails only when the controller cannot be built or the state is already
// registered; the text is then the fatal start-up message (exit code 101).
std::expected<void, std::string> start_native_side(Shell& shell,
                                                   ManagedVpnController::Options options = {});

inline constexpr int FATAL_EXIT_CODE = 101;

}  // namespace qn
