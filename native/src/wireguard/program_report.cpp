/*
 * Formats program arguments for error details and recognises access-denied failures. append_quoted
 * makes each argument valid UTF-8 through utf8_lossy, then walks it one code point at a time,
 * escaping each code point or copying its bytes unchanged. argument_list_form joins the quoted
 * arguments in brackets. is_access_denied_error looks for fixed phrases and OS error numbers in an
 * AppError's message and details.
 */
#include "wireguard/program_report.hpp"

#include <cstdint>
#include <cstdio>
#include <string_view>

#include "platform/pure/text.hpp"

namespace qn {
namespace {

// Characters that are written as \u{..} because they would not show: control
// characters, separators other than the blank, format characters, private use
// and non-characters.
bool needs_unicode_escape(char32_t c) {
  if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return true;
  if (c == 0xA0 || c == 0xAD || c == 0x1680 || (c >= 0x2000 && c <= 0x200F) ||
      (c >= 0x2028 && c <= 0x202F) || (c >= 0x205F && c <= 0x206F) || c == 0x3000 || c == 0xFEFF ||
      (c >= 0xFFF9 && c <= 0xFFFB))
    return true;
  if ((c >= 0x600 && c <= 0x605) || c == 0x61C || c == 0x6DD || c == 0x70F || c == 0x180E)
    return true;
  // Everything from U+F0000 up, planes 15 and 16, is private use.
  if ((c >= 0xE000 && c <= 0xF8FF) || c >= 0xF0000) return true;
  // The mask catches the last two code points of every plane, e.g. U+FFFE and U+1FFFF both give
  // 0xFFFE.
  if ((c & 0xFFFE) == 0xFFFE || (c >= 0xFDD0 && c <= 0xFDEF)) return true;
  return false;
}

// Decodes valid UTF-8 (the input has gone through utf8_lossy).
char32_t decode(std::string_view s, std::size_t& pos) {
  // No bounds or continuation checks: any lead byte from 0xF0 up is read as four bytes, so the
  // input must already be valid UTF-8.
  const auto b = [&](std::size_t i) { return static_cast<std::uint8_t>(s[i]); };
  const std::uint8_t b0 = b(pos);
  if (b0 < 0x80) {
    pos += 1;
    return b0;
  }
  if (b0 < 0xE0) {
    // Example: bytes C3 A9 give (0x03 << 6) | 0x29 = 0xE9.
    const char32_t c = ((b0 & 0x1F) << 6) | (b(pos + 1) & 0x3F);
    pos += 2;
    return c;
  }
  if (b0 < 0xF0) {
    const char32_t c = ((b0 & 0x0F) << 12) | ((b(pos + 1) & 0x3F) << 6) | (b(pos + 2) & 0x3F);
    pos += 3;
    return c;
  }
  const char32_t c = ((b0 & 0x07) << 18) | ((b(pos + 1) & 0x3F) << 12) |
                     ((b(pos + 2) & 0x3F) << 6) | (b(pos + 3) & 0x3F);
  pos += 4;
  return c;
}

void append_quoted(std::string& out, std::string_view argument) {
  const std::string text = platform::utf8_lossy(argument);
  out += '"';
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t start = pos;
    const char32_t c = decode(text, pos);
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '"':
        out += "\\\"";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\n':
        out += "\\n";
        break;
      case 0:
        out += "\\0";
        break;
      default:
        if (needs_unicode_escape(c)) {
          char buffer[16];
          std::snprintf(buffer, sizeof buffer, "\\u{%x}", static_cast<unsigned>(c));
          out += buffer;
        } else {
          // Unescaped characters are copied as their original bytes from start to pos.
          out.append(text, start, pos - start);
        }
    }
  }
  out += '"';
}

bool names_os_error(std::string_view text, std::string_view number) {
  // The closing parenthesis keeps "(os error 5)" from matching "(os error 50)".
  const std::string marker = "(os error " + std::string(number) + ")";
  return text.find(marker) != std::string_view::npos;
}

}  // namespace

std::string argument_list_form(const std::vector<std::string>& arguments) {
  std::string out = "[";
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    if (i) out += ", ";
    append_quoted(out, arguments[i]);
  }
  out += ']';
  return out;
}

bool is_access_denied_error(const AppError& error) {
  // Absent details count as empty text.
  const std::string details = error.details.value_or("");
  const std::string message = platform::ascii_lower(error.message);
  const std::string lower_details = platform::ascii_lower(details);
  if (message.find("access is denied") != std::string::npos ||
      lower_details.find("access is denied") != std::string::npos ||
      details.find("拒绝访问") != std::string::npos)
    return true;
  for (const std::string_view number : {"5", "740"}) {
    if (names_os_error(error.message, number) || names_os_error(details, number)) return true;
  }
  return false;
}

}  // namespace qn
