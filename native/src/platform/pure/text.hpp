#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace qn::platform {

// UTF-8 with every invalid sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// True when the bytes are well-formed UTF-8 throughout (no overlong forms, no
// surrogates, nothing above U+10FFFF, no sequence cut off at the end).
bool is_valid_utf8(std::string_view bytes);

// True when the bytes are UTF-8 cut off inside their last character: well-formed up
// to an incomplete sequence at the very end, with a character of three or four bytes
// before it. Without that character GBK would pass too: its two-byte characters can
// read as UTF-8's ("状态" is D7 B4 CC AC), and then one such as "唷" (E0 A1), or a
// lead byte, reads as a cut sequence. A well-formed sequence of three or more bytes
// GBK hardly ever forms; every Chinese character of UTF-8 is one.
bool is_cut_utf8(std::string_view bytes);

// Output whose lines each are UTF-8 or text of a code page: a line that is valid
// UTF-8 stays as it is, one cut off inside its last character (is_cut_utf8) keeps
// its UTF-8 with one U+FFFD for that character, any other becomes `from_code_page`
// of it. A line ends at LF; its break (LF, or CR LF) is kept as written and never
// passed on.
std::string decode_lines(std::string_view bytes,
                         const std::function<std::string(std::string_view)>& from_code_page);

// Appends the scalar value (at most U+10FFFF) as its one to four bytes of UTF-8.
void append_utf8(std::string& out, char32_t c);

// UTF-16 to UTF-8, an unpaired surrogate replaced by U+FFFD.
std::string utf16_to_utf8_lossy(std::u16string_view text);

// UTF-8 to UTF-16, invalid sequences replaced by U+FFFD.
std::u16string utf8_to_utf16_lossy(std::string_view text);

// The text with ASCII letters only changed in case; other bytes stay as they are.
std::string ascii_lower(std::string_view text);
std::string ascii_upper(std::string_view text);

// The text without Unicode white space at both ends (the input must be UTF-8).
std::string_view trim_unicode_whitespace(std::string_view text);

// Appends the byte's two lower-case hexadecimal digits, the high one first, to a narrow
// or a wide text.
template <class Text>
void append_hex_byte(Text& out, std::uint8_t byte) {
  constexpr std::string_view DIGITS = "0123456789abcdef";
  out += static_cast<typename Text::value_type>(DIGITS[byte >> 4]);
  out += static_cast<typename Text::value_type>(DIGITS[byte & 0xF]);
}

// An HRESULT (or another 32-bit code) as Windows shows one: "0x8001010E".
std::string hresult_text(long code);

}  // namespace qn::platform
