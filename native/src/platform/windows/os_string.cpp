/*
 * Converts between wide OsString text and UTF-8 through UTF-16, lossily both ways, for display and
 * for passing text to the system.
 */
#include "platform/os_string.hpp"

#include "platform/pure/text.hpp"
#include "platform/windows/wide.hpp"

namespace qn::platform {

std::string display_text(const OsString& text) {
  return utf16_to_utf8_lossy(windows::to_u16(text));
}

std::string display_path(const std::filesystem::path& path) {
  return display_text(path.native());
}

OsString os_string_from_utf8(std::string_view text) {
  return windows::from_u16(utf8_to_utf16_lossy(text));
}

}  // namespace qn::platform
