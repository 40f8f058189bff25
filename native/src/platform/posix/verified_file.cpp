/*
 * Opens and closes the descriptor that a VerifiedFile holds on POSIX; a handle_ below zero means
 * nothing is open, so calling close twice is harmless.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/signature.hpp"

namespace qn::platform {

std::expected<VerifiedFile, IoError> VerifiedFile::open(const std::filesystem::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return std::unexpected(IoError::from_os(errno));
  return VerifiedFile(file, fd);
}

void VerifiedFile::close() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
  handle_ = -1;
}

}  // namespace qn::platform
