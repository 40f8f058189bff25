#include <windows.h>

#include "platform/signature.hpp"
#include "platform/windows/wide.hpp"

namespace qn::platform {

std::expected<VerifiedFile, IoError> VerifiedFile::open(const std::filesystem::path& file) {
  // Sharing reading only: starting the program (which opens it for execution
  // and reading) still works; writing, renaming and deleting fail while the
  // handle is open. Not inheritable, so no child keeps the lock.
  const HANDLE handle = CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return windows::last_io_error();
  return VerifiedFile(file, reinterpret_cast<std::intptr_t>(handle));
}

void VerifiedFile::close() {
  if (handle_ != -1) CloseHandle(reinterpret_cast<HANDLE>(handle_));
  handle_ = -1;
}

}  // namespace qn::platform
