#pragma once

// The commands the page can invoke, and the invoke handler that routes a call
// to its body.

#include <span>
#include <string_view>

#include "host/shell.hpp"

namespace qn {

struct CommandEntry {
  std::string_view name;
  // Reads the arguments and runs (or hands over) the body; answers the call.
  void (*run)(Shell& app, CommandCall& call);
};

// Every command once; its size is the number of commands.
extern const std::span<const CommandEntry> COMMAND_TABLE;

// The entry whose name equals `name` byte for byte, or null.
const CommandEntry* find_command(std::string_view name);

// The invoke handler. Takes (and answers, at once or when its worker ends) a
// call whose name is in COMMAND_TABLE and returns true; leaves any other call
// untouched and returns false. A synchronous body that throws is answered with
// INTERNAL_ERROR_TEXT (a lock it held is left poisoned).
bool dispatch_command(Shell& app, CommandCall& call);

}  // namespace qn
