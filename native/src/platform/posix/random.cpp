/*
 * Fills a buffer from the kernel's random source with getrandom, looping because a call may be
 * interrupted or return fewer bytes than asked.
 */
#include "platform/random.hpp"

#include <sys/random.h>

#include <cerrno>

namespace qn::platform {

std::expected<void, IoError> fill_random(std::span<std::uint8_t> buffer) {
  std::size_t filled = 0;
  while (filled < buffer.size()) {
    const ssize_t got = ::getrandom(buffer.data() + filled, buffer.size() - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(IoError::from_os(errno));
    }
    filled += static_cast<std::size_t>(got);
  }
  return {};
}

}  // namespace qn::platform
