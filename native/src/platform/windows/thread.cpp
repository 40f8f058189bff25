#include "platform/thread.hpp"

#include <windows.h>

#include "platform/os_string.hpp"

namespace qn::platform {

std::expected<void, IoError> name_current_thread(std::string_view name) {
  // Looked up at run time: older Windows lacks it, and a static import would
  // stop the program from starting there.
  using SetThreadDescriptionFn = HRESULT(WINAPI*)(HANDLE, PCWSTR);
  static const auto set_description =
      reinterpret_cast<SetThreadDescriptionFn>(reinterpret_cast<void (*)()>(
          GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "SetThreadDescription")));
  if (!set_description) return std::unexpected(IoError::from_os(ERROR_PROC_NOT_FOUND));
  const std::wstring wide = os_string_from_utf8(name);
  const HRESULT result = set_description(GetCurrentThread(), wide.c_str());
  if (FAILED(result)) return std::unexpected(IoError::from_os(HRESULT_CODE(result)));
  return {};
}

}  // namespace qn::platform
