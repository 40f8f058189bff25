#include "platform/env.hpp"

#include "platform/windows/wide.hpp"

namespace qn::platform {

// The process environment itself (what child processes inherit), not the C
// runtime's copy of it.
std::optional<OsString> env_var(std::string_view name) {
  const std::wstring wide_name = os_string_from_utf8(name);
  std::wstring value(256, L'\0');
  for (;;) {
    SetLastError(ERROR_SUCCESS);
    const DWORD length =
        GetEnvironmentVariableW(wide_name.c_str(), value.data(), static_cast<DWORD>(value.size()));
    if (length == 0) {
      // 0 is also the length of an empty value.
      if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return OsString();
    }
    if (length < value.size()) {
      value.resize(length);
      return value;
    }
    value.resize(length);  // too small: length is the size needed, terminator included
  }
}

void set_env_var(std::string_view name, const OsString& value) {
  SetEnvironmentVariableW(os_string_from_utf8(name).c_str(), value.c_str());
}

void unset_env_var(std::string_view name) {
  SetEnvironmentVariableW(os_string_from_utf8(name).c_str(), nullptr);
}

}  // namespace qn::platform
