#pragma once

#include <windows.h>

#include <expected>
#include <string>
#include <string_view>

#include "platform/os_error.hpp"

namespace qn::platform::windows {

// wchar_t is UTF-16 on Windows, but a distinct type: copy, never alias.
inline std::u16string to_u16(std::wstring_view text) {
  return std::u16string(text.begin(), text.end());
}

inline std::wstring from_u16(std::u16string_view text) {
  return std::wstring(text.begin(), text.end());
}

inline std::unexpected<IoError> last_io_error() {
  return std::unexpected(IoError::from_os(static_cast<int>(GetLastError())));
}

// Closes a handle when it goes out of scope.
class Handle {
 public:
  explicit Handle(HANDLE handle = INVALID_HANDLE_VALUE) : handle_(handle) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { close(); }

  HANDLE get() const { return handle_; }
  void reset(HANDLE handle) {
    close();
    handle_ = handle;
  }
  bool valid() const { return handle_ != INVALID_HANDLE_VALUE && handle_ != nullptr; }
  // Closes now; false when CloseHandle failed (GetLastError tells why).
  bool close() {
    if (!valid()) return true;
    const BOOL closed = CloseHandle(handle_);
    handle_ = INVALID_HANDLE_VALUE;
    return closed != 0;
  }

 private:
  HANDLE handle_;
};

}  // namespace qn::platform::windows
