/*
 * Turns a Windows message-table text into UTF-8, or builds the fallback text naming the number
 * when that text is malformed or the lookup failed.
 */
#include "platform/pure/system_message.hpp"

#include "platform/pure/text.hpp"

namespace qn::platform {
namespace {

bool is_valid_utf16(std::u16string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    // A low surrogate reached here has no high surrogate before it, so it is unpaired.
    if (c >= 0xDC00 && c <= 0xDFFF) return false;
    if (c >= 0xD800 && c <= 0xDBFF) {
      // A high surrogate must be followed by a low one, and the pair is then skipped as a single
      // character.
      if (i + 1 == text.size() || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF) return false;
      ++i;
    }
  }
  return true;
}

}  // namespace

std::string system_message_text(int code, std::u16string_view message) {
  if (!is_valid_utf16(message)) {
    return "OS Error " + std::to_string(code) + " (FormatMessageW() returned invalid UTF-16)";
  }
  std::string text = utf16_to_utf8_lossy(message);
  // Only the end is trimmed: the table ends each message with a line break.
  const std::string_view inner = trim_unicode_whitespace(text);
  // inner points into text, so its end offset is where the kept text stops; leading white space is
  // left in place.
  text.resize(inner.empty() ? 0
                            : static_cast<std::size_t>(inner.data() - text.data()) + inner.size());
  return text;
}

std::string system_message_missing(int code, unsigned long lookup_error) {
  return "OS Error " + std::to_string(code) + " (FormatMessageW() returned error " +
         std::to_string(lookup_error) + ")";
}

}  // namespace qn::platform
