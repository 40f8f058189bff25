#pragma once

#include <expected>
#include <string_view>

#include "platform/os_error.hpp"

namespace qn::platform {

// Names the calling thread, as debuggers and system tools show it. Linux keeps
// the first 15 bytes; Windows before 10 version 1607 keeps no thread names
// (error ERROR_PROC_NOT_FOUND).
std::expected<void, IoError> name_current_thread(std::string_view name);

}  // namespace qn::platform
