#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/os_string.hpp"

namespace qn::platform {

// The variable's value exactly as stored (no trimming; empty counts as set),
// or nothing when it is not set.
std::optional<OsString> env_var(std::string_view name);

// The value as UTF-8 text, or nothing when the variable is not set or its value
// is not valid Unicode.
std::optional<std::string> env_var_text(std::string_view name);

// Changing the process environment is not thread-safe; meant for start-up and tests.
void set_env_var(std::string_view name, const OsString& value);
void unset_env_var(std::string_view name);

}  // namespace qn::platform
