/*
 * On POSIX the native text is already bytes: the display forms only repair invalid UTF-8, and
 * UTF-8 input passes through unchanged.
 */
#include "platform/os_string.hpp"

#include "platform/pure/text.hpp"

namespace qn::platform {

std::string display_text(const OsString& text) {
  return utf8_lossy(text);
}

std::string display_path(const std::filesystem::path& path) {
  return utf8_lossy(path.native());
}

OsString os_string_from_utf8(std::string_view text) {
  return OsString(text);
}

}  // namespace qn::platform
