/*
 * Reads, sets and removes this process's environment variables through the C library.
 */
#include "platform/env.hpp"

#include <cstdlib>
#include <string>

namespace qn::platform {

std::optional<OsString> env_var(std::string_view name) {
  // getenv needs a terminated name, so the view is copied into a string first.
  const char* value = std::getenv(std::string(name).c_str());
  if (!value) return std::nullopt;
  return OsString(value);
}

void set_env_var(std::string_view name, const OsString& value) {
  ::setenv(std::string(name).c_str(), value.c_str(), 1);
}

void unset_env_var(std::string_view name) {
  ::unsetenv(std::string(name).c_str());
}

}  // namespace qn::platform
