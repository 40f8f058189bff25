/*
 * Fills a buffer from the system's preferred random generator.
 */
#include "platform/random.hpp"

#include <windows.h>

#include <bcrypt.h>
#include <winternl.h>

#include <algorithm>

namespace qn::platform {

std::expected<void, IoError> fill_random(std::span<std::uint8_t> buffer) {
  while (!buffer.empty()) {
    // Counts go in pieces of at most 2^30 bytes, so 2^30 + 1 bytes takes two calls.
    const ULONG chunk = static_cast<ULONG>(std::min<std::size_t>(buffer.size(), 1u << 30));
    const NTSTATUS status =
        BCryptGenRandom(nullptr, buffer.data(), chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    // Negative NTSTATUS values are failures, turned into Win32 codes for the error.
    if (status < 0) return std::unexpected(IoError::from_os(RtlNtStatusToDosError(status)));
    buffer = buffer.subspan(chunk);
  }
  return {};
}

}  // namespace qn::platform
