#pragma once

#include <optional>
#include <string>

namespace qn::platform {

// The system's own message for an error number, without a trailing line break.
// POSIX: strerror's text; Windows: the system message table.
std::string os_error_text(int code);

// A failure of a file, folder or process-start operation: either a number the
// operating system reported, or a description of its own ("program not found").
struct IoError {
  std::optional<int> os_code;
  std::string description;

  static IoError from_os(int code) { return IoError{code, {}}; }
  static IoError custom(std::string text) { return IoError{std::nullopt, std::move(text)}; }

  // The system's message for the number followed by " (os error N)", or the
  // description alone.
  std::string display_text() const;
};

}  // namespace qn::platform
