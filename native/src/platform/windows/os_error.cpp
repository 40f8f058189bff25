#include "platform/os_error.hpp"

#include <windows.h>

#include <string_view>

#include "platform/pure/system_message.hpp"

namespace qn::platform {

std::string os_error_text(int code) {
  wchar_t* buffer = nullptr;
  // Language 0 tries the thread's, the user's and the system's default
  // languages in turn: a fixed language id fails outright where the user's
  // locale has no message table installed.
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<LPWSTR>(&buffer), 0, nullptr);
  if (length == 0) return system_message_missing(code, GetLastError());

  // wchar_t is UTF-16 on Windows; copy rather than alias it as char16_t.
  std::u16string message(buffer, buffer + length);
  LocalFree(buffer);
  return system_message_text(code, message);
}

}  // namespace qn::platform
