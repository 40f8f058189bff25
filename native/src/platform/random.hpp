#pragma once

#include <cstdint>
#include <expected>
#include <span>

#include "platform/os_error.hpp"

namespace qn::platform {

// Fills the buffer from the operating system's cryptographic random source.
std::expected<void, IoError> fill_random(std::span<std::uint8_t> buffer);

}  // namespace qn::platform
