/*
 * Builds an I/O error's display text, with the OS message and code when it has one.
 */
#include "platform/os_error.hpp"

namespace qn::platform {

std::string IoError::display_text() const {
  if (!os_code) return description;
  return os_error_text(*os_code) + " (os error " + std::to_string(*os_code) + ")";
}

}  // namespace qn::platform
