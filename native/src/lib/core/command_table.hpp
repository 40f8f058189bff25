#pragma once

// The commands the page can invoke, and the invoke handler that routes a call
// to its body.

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "host/shell.hpp"

namespace qn {

enum class RequestArg { none, required, optional };
enum class CommandThread { event_loop, worker };

struct CommandEntry {
  std::string_view name;
  RequestArg request;
  CommandThread thread;
  bool uses_controller;
  // Reads the arguments and runs (or hands over) the body; answers the call.
  void (*run)(Shell& app, CommandCall& call);
};

extern const std::array<CommandEntry, 21> COMMAND_TABLE;

// The entry whose name equals `name` byte for byte, or null.
const CommandEntry* find_command(std::string_view name);

// The invoke handler. Takes (and answers, at once or when its worker ends) a
// call whose name is in COMMAND_TABLE and returns true; leaves any other call
// untouched and returns false. A synchronous body that throws is answered with
// INTERNAL_ERROR_TEXT (a lock it held is left poisoned).
bool dispatch_command(Shell& app, CommandCall& call);

inline constexpr std::string_view INTERNAL_ERROR_TEXT =
    "internal error: the command ended abnormally";

// The rejection texts of unreadable arguments.
std::string missing_request_text(std::string_view command);
std::string invalid_request_text(std::string_view command, std::string_view reason);
std::string bytes_payload_text(std::string_view command);

}  // namespace qn
