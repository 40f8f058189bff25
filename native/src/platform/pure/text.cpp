/*
 * Converts between UTF-8, UTF-16 and raw bytes for the platform layer. next_scalar decodes one
 * character and turns each invalid sequence into U+FFFD. utf8_lossy, utf8_to_utf16_lossy and
 * trim_unicode_whitespace walk the text with it. scan_utf8 finds the first invalid sequence for
 * is_valid_utf8 and is_cut_utf8, and decode_lines uses those two to choose, line by line, between
 * keeping the bytes, lossy repair and the caller's code-page decoder.
 */
#include "platform/pure/text.hpp"

#include <cstdint>
#include <cstdio>

namespace qn::platform {

// Chooses one to four bytes by the value's range; U+00E9 gives C3 A9.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

namespace {

constexpr char32_t REPLACEMENT = 0xFFFD;
// The UTF-8 bytes of U+FFFD, so that a genuine U+FFFD in the input can be told apart from a
// replacement.
constexpr std::string_view ENCODED_REPLACEMENT = "\xEF\xBF\xBD";

// Decodes one scalar value at pos and advances pos. An invalid sequence yields
// U+FFFD and skips its maximal valid prefix (at least one byte), as the
// Unicode "substitution of maximal subparts" practice asks.
char32_t next_scalar(std::string_view s, std::size_t& pos) {
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(s[i]); };
  const std::uint8_t b0 = byte(pos);
  if (b0 < 0x80) {
    ++pos;
    return b0;
  }
  int length = 0;
  char32_t c = 0;
  // low and high bound the second byte; E0, ED, F0 and F4 narrow them to refuse overlong forms,
  // surrogates and values above U+10FFFF.
  std::uint8_t low = 0x80, high = 0xBF;
  // C0 and C1 could start only overlong forms, and F5 and above or a lone continuation byte start
  // nothing valid, so all of these take the else branch.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    length = 2;
    c = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    length = 3;
    c = b0 & 0x0F;
    if (b0 == 0xE0) low = 0xA0;
    if (b0 == 0xED) high = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    length = 4;
    c = b0 & 0x07;
    if (b0 == 0xF0) low = 0x90;
    if (b0 == 0xF4) high = 0x8F;
  } else {
    ++pos;
    return REPLACEMENT;
  }
  std::size_t i = pos + 1;
  for (int k = 1; k < length; ++k, ++i) {
    // A sequence cut off by the end of the text consumes the bytes it had, so E4 B8 at the end
    // gives a single U+FFFD.
    if (i >= s.size()) {
      pos = i;
      return REPLACEMENT;
    }
    const std::uint8_t b = byte(i);
    // The offending byte is not consumed and starts the next sequence, so E4 41 gives U+FFFD
    // followed by 'A'.
    if (b < low || b > high) {
      pos = i;
      return REPLACEMENT;
    }
    low = 0x80;
    high = 0xBF;
    c = (c << 6) | (b & 0x3F);
  }
  pos = i;
  return c;
}

// The well-formed UTF-8 at the start of the bytes: where the first invalid
// sequence begins (the size when there is none) and ends, and whether a character
// of three or four bytes came before it.
struct Utf8Scan {
  std::size_t invalid_begin = 0;
  std::size_t invalid_end = 0;
  bool long_character = false;
};

Utf8Scan scan_utf8(std::string_view bytes) {
  Utf8Scan scan;
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    const std::size_t start = pos;
    // U+FFFD itself is valid; any other sequence that yields it is not.
    if (next_scalar(bytes, pos) == REPLACEMENT &&
        bytes.substr(start, pos - start) != ENCODED_REPLACEMENT) {
      scan.invalid_begin = start;
      scan.invalid_end = pos;
      return scan;
    }
    // Records whether a three- or four-byte character came before the first invalid sequence,
    // which is_cut_utf8 requires.
    scan.long_character = scan.long_character || pos - start >= 3;
  }
  scan.invalid_begin = scan.invalid_end = bytes.size();
  return scan;
}

bool is_unicode_whitespace(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

}  // namespace

// Valid sequences are copied byte for byte and only invalid ones are re-encoded, so a genuine
// U+FFFD comes out unchanged.
std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    const std::size_t start = pos;
    const char32_t c = next_scalar(bytes, pos);
    if (c == REPLACEMENT) {
      append_utf8(out, REPLACEMENT);
    } else {
      out.append(bytes.substr(start, pos - start));
    }
  }
  return out;
}

bool is_valid_utf8(std::string_view bytes) {
  return scan_utf8(bytes).invalid_begin == bytes.size();
}

bool is_cut_utf8(std::string_view bytes) {
  const Utf8Scan scan = scan_utf8(bytes);
  // The invalid sequence must be the last thing in the bytes; a valid text, or one with an invalid
  // byte earlier, is not cut.
  if (scan.invalid_begin == bytes.size() || scan.invalid_end != bytes.size()) return false;
  // An invalid byte ends its sequence short of the end: only a lead byte whose
  // sequence ran out reaches it.
  const auto lead = static_cast<std::uint8_t>(bytes[scan.invalid_begin]);
  // The line also needs an earlier long character: "中" then E4 (E4 B8 AD E4) counts as cut, while
  // C3 A9 E4 does not.
  return lead >= 0xC2 && lead <= 0xF4 && scan.long_character;
}

std::string decode_lines(std::string_view bytes,
                         const std::function<std::string(std::string_view)>& from_code_page) {
  std::string out;
  out.reserve(bytes.size());
  while (!bytes.empty()) {
    const std::size_t end = bytes.find('\n');
    std::string_view line = bytes.substr(0, end);
    std::string_view line_break;
    if (end != std::string_view::npos) {
      // A "\r" just before the "\n" joins the break, so "ab\r\n" gives the line "ab" and the break
      // "\r\n"; the last line without "\n" has an empty break.
      const std::size_t break_size = line.ends_with('\r') ? 2 : 1;
      line.remove_suffix(break_size - 1);
      line_break = bytes.substr(line.size(), break_size);
    }
    if (is_valid_utf8(line)) {
      out += line;
    } else if (is_cut_utf8(line)) {
      out += utf8_lossy(line);
    } else {
      // Only a line that is neither valid nor cut goes to the code-page decoder.
      out += from_code_page(line);
    }
    out += line_break;
    // Line and break are removed together, and the loop ends after a final line that has no break.
    bytes.remove_prefix(line.size() + line_break.size());
  }
  return out;
}

std::string utf16_to_utf8_lossy(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char32_t unit = text[i];
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      // A high surrogate followed by a low one combines; D83D DE00 gives 0x10000 + (0x3D << 10) +
      // 0x200 = U+1F600.
      append_utf8(out, 0x10000 + ((unit - 0xD800) << 10) + (text[i + 1] - 0xDC00));
      ++i;
    } else if (unit >= 0xD800 && unit <= 0xDFFF) {
      // Any other surrogate is unpaired and becomes U+FFFD.
      append_utf8(out, REPLACEMENT);
    } else {
      append_utf8(out, unit);
    }
  }
  return out;
}

std::u16string utf8_to_utf16_lossy(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    const char32_t c = next_scalar(text, pos);
    // Values above U+FFFF are split into a surrogate pair; the U+FFFD that next_scalar gives for
    // invalid input stays a single unit.
    if (c >= 0x10000) {
      out += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
      out += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
      out += static_cast<char16_t>(c);
    }
  }
  return out;
}

std::string_view trim_unicode_whitespace(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t next = begin;
    // An invalid sequence reads as U+FFFD, which is not white space, so it ends the leading trim.
    if (!is_unicode_whitespace(next_scalar(text, next))) break;
    begin = next;
  }
  std::size_t end = begin;
  std::size_t pos = begin;
  while (pos < text.size()) {
    // end moves past each non-space scalar and so stops after the last one; an all-space text
    // gives an empty view at its end.
    if (!is_unicode_whitespace(next_scalar(text, pos))) end = pos;
  }
  return text.substr(begin, end - begin);
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string ascii_upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

std::string hresult_text(long code) {
  char text[16];
  // The value is masked to 32 bits, so a negative long prints as eight digits; -1 gives
  // 0xFFFFFFFF.
  std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(code) & 0xFFFFFFFFul);
  return text;
}

}  // namespace qn::platform
