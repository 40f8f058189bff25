#pragma once

#include <string>

namespace qn::platform {

// The system's own message for an error number, without a trailing line break.
// POSIX: strerror's text; Windows: the system message table.
std::string os_error_text(int code);

}  // namespace qn::platform
