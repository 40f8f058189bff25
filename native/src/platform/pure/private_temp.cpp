/*
 * Builds and parses the names of private temporaries in the path's native character type, so the
 * same code serves both platforms.
 */
#include "platform/pure/private_temp.hpp"

#include <algorithm>

#include "platform/pure/text.hpp"

namespace qn::platform {
namespace {

using String = std::filesystem::path::string_type;
using Char = std::filesystem::path::value_type;

// Eight random bytes at two hex digits each.
constexpr std::size_t DIGITS = 16;

String literal(std::string_view text) {
  return String(text.begin(), text.end());
}

}  // namespace

std::filesystem::path private_temp_name(const std::filesystem::path& file_name,
                                        std::span<const std::uint8_t, 8> random) {
  String name = literal(".") + file_name.native() + literal(".tmp-");
  for (const auto b : random) append_hex_byte(name, b);
  return name;
}

std::optional<std::filesystem::path> private_temp_target(const std::filesystem::path& name) {
  const String& text = name.native();
  const String marker = literal(".tmp-");
  // The shortest accepted name is "." plus a one-character target, ".tmp-" and 16 digits, 23
  // characters in all; ".a.tmp-0123456789abcdef" gives "a".
  if (text.size() < 1 + 1 + marker.size() + DIGITS || text.front() != '.') return std::nullopt;
  const auto suffix = text.end() - static_cast<std::ptrdiff_t>(DIGITS);
  // Only lower-case hex digits are accepted, as the name format has them; upper case is refused.
  const bool hex = std::all_of(
      suffix, text.end(), [](Char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
  if (!hex) return std::nullopt;
  // target_end is where ".tmp-" must begin; the target is whatever lies between the leading dot
  // and that point.
  const std::size_t target_end = text.size() - DIGITS - marker.size();
  if (text.compare(target_end, marker.size(), marker) != 0) return std::nullopt;
  return std::filesystem::path(text.substr(1, target_end - 1));
}

}  // namespace qn::platform
