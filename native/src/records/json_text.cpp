/*
 * Parses JSON text for TextReader by moving pos_ forward through a string_view that the reader
 * does not copy. peek_token skips white space, the first byte picks the kind of value, and
 * read_literal, read_number, read_string and skip_value each consume one value. Arrays and objects
 * are walked through next_element, next_member, expect_colon and end_array, which hand control
 * back to the caller between items. Errors are recorded through fail, which keeps only the first
 * message together with its line and column. The describe_* functions build the received-value
 * part of invalid-type messages.
 */
#include "records/json_text.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "platform/pure/text.hpp"
#include "records/json_value.hpp"

namespace qn::json::detail {
namespace {

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// Gives the value of one hex digit in either case, or -1 so read_hex4 can stop at the offending
// byte.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// Formats a double the way invalid-type messages print floating point values. NaN, infinities and
// both zeros are handled first because their text cannot be derived from digits.
std::string describe_double(double d) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d < 0 ? "-inf" : "inf";
  if (d == 0) return std::signbit(d) ? "-0.0" : "0.0";
  // The shortest digits decide the form: plain decimals while the leading
  // digit stands from 10^-5 to 10^15 (0.00001, 100.0), exponent form outside
  // (1e-6, 1e16, 1.8446744073709552e19).
  char buf[64];
  // Without a precision, to_chars writes the shortest digits that read back to the same double, so
  // 0.1 gives "1e-01" and its exponent is -1.
  auto res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  std::string_view t(buf, static_cast<std::size_t>(res.ptr - buf));
  auto e = t.find('e');
  std::string mantissa(t.substr(0, e));
  int exp = 0;
  std::string_view et = t.substr(e + 1);
  // from_chars does not accept a leading '+', so it is dropped before parsing the exponent.
  if (!et.empty() && et.front() == '+') et.remove_prefix(1);
  std::from_chars(et.data(), et.data() + et.size(), exp);
  if (exp < -5 || exp > 15) return mantissa + "e" + std::to_string(exp);
  res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
  std::string s(buf, res.ptr);
  // Fixed form of a whole number has no point: 100 gives "100", which becomes "100.0" so that it
  // still reads as floating point.
  if (s.find('.') == std::string::npos) s += ".0";
  return s;
}

std::string describe_number(const Number& n) {
  switch (n.kind) {
    case Number::Kind::signed_int:
      return "integer `" + std::to_string(n.i) + "`";
    case Number::Kind::unsigned_int:
      return "integer `" + std::to_string(n.u) + "`";
    case Number::Kind::floating:
      break;
  }
  return "floating point `" + describe_double(n.d) + "`";
}

std::string describe_string(std::string_view s) {
  std::string out = "string ";
  write_string(s, out, Escapes::description);
  return out;
}

char TextReader::peek_token() {
  while (pos_ < in_.size()) {
    char c = in_[pos_];
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return c;
    ++pos_;
  }
  return 0;
}

bool TextReader::fail(std::string_view message) {
  // Only the first error is kept. Later failures, including those of callers that go on after a
  // failed step, return false and leave the message and position unchanged.
  if (!error_.empty()) return false;
  // Position: line of the offending byte, column counting it (bytes).
  std::size_t consumed = std::min(pos_ + 1, in_.size());
  std::size_t line = 1, line_start = 0;
  for (std::size_t i = 0; i < consumed && i < pos_; ++i) {
    if (in_[i] == '\n') ++line, line_start = i + 1;
  }
  error_ = std::string(message) + " at line " + std::to_string(line) + " column " +
           std::to_string(consumed - line_start);
  return false;
}

bool TextReader::fail_invalid_type(std::string_view expected) {
  std::string description;
  if (!describe_value(description)) return false;
  return fail("invalid type: " + description + ", expected " + std::string(expected));
}

bool TextReader::enter() {
  // depth_ is raised before the check, and on success read_items lowers it again through leave()
  // at the closing bracket.
  if (++depth_ > MAX_DEPTH) return fail("recursion limit exceeded");
  return true;
}

bool TextReader::read_literal(std::string_view rest) {
  for (char want : rest) {
    if (at_end()) return fail("EOF while parsing a value");
    if (in_[pos_] != want) return fail("expected ident");
    ++pos_;
  }
  return true;
}

// Must be called with pos_ on '-' or a digit, as chosen by kind() or describe_value. It checks the
// JSON number grammar: no leading zeros, and at least one digit after '.', after 'e' and after the
// sign.
bool TextReader::read_number(Number& n) {
  std::size_t start = pos_;
  bool negative = in_[pos_] == '-';
  if (negative) ++pos_;
  auto need_digit = [&]() {
    if (at_end()) return fail("EOF while parsing a value");
    if (!is_digit(in_[pos_])) return fail("invalid number");
    return true;
  };
  if (!need_digit()) return false;
  std::size_t int_start = pos_;
  if (in_[pos_] == '0') {
    ++pos_;
    if (!at_end() && is_digit(in_[pos_])) return fail("invalid number");
  } else {
    while (!at_end() && is_digit(in_[pos_])) ++pos_;
  }
  std::size_t int_end = pos_;
  bool floating = false;
  if (!at_end() && in_[pos_] == '.') {
    ++pos_;
    if (!need_digit()) return false;
    while (!at_end() && is_digit(in_[pos_])) ++pos_;
    floating = true;
  }
  std::size_t mantissa_end = pos_;
  long long exponent = 0;
  if (!at_end() && (in_[pos_] == 'e' || in_[pos_] == 'E')) {
    ++pos_;
    bool exp_negative = false;
    if (!at_end() && (in_[pos_] == '+' || in_[pos_] == '-')) exp_negative = in_[pos_++] == '-';
    if (!need_digit()) return false;
    while (!at_end() && is_digit(in_[pos_])) {
      // Growth stops once the exponent reaches 100000, so a long run of exponent digits cannot
      // overflow long long. Such an exponent already leaves the double range.
      if (exponent < 100000) exponent = exponent * 10 + (in_[pos_] - '0');
      ++pos_;
    }
    if (exp_negative) exponent = -exponent;
    floating = true;
  }

  if (!floating) {
    std::uint64_t magnitude = 0;
    // Only the digits are parsed, without the sign. An integer part above 2^64-1 makes from_chars
    // report an error, and the number is then treated as floating point.
    auto res = std::from_chars(in_.data() + int_start, in_.data() + int_end, magnitude);
    if (res.ec == std::errc()) {
      constexpr std::uint64_t MIN_MAGNITUDE = std::uint64_t{1} << 63;
      if (!negative) {
        n.kind = Number::Kind::unsigned_int, n.u = magnitude;
        return true;
      }
      // A negative integer fits in int64 down to -2^63. That magnitude is handled apart because
      // negating 2^63 as int64 would overflow. "-0" has magnitude 0 and becomes the double -0.0.
      if (magnitude != 0 && magnitude <= MIN_MAGNITUDE) {
        n.kind = Number::Kind::signed_int;
        n.i = magnitude == MIN_MAGNITUDE ? std::numeric_limits<std::int64_t>::min()
                                         : -static_cast<std::int64_t>(magnitude);
        return true;
      }
    }
    // Minus zero and integers beyond 64 bits are floating point.
  }

  n.kind = Number::Kind::floating;
  auto res = std::from_chars(in_.data() + start, in_.data() + pos_, n.d);
  // On result_out_of_range from_chars leaves n.d unchanged, so the value is set here. The decimal
  // exponent of the first nonzero digit tells overflow from underflow. For "0.00123e-400", place
  // goes 0, -1, -2 and meets '1' at -3, giving -403, so the result is a signed zero.
  if (res.ec == std::errc::result_out_of_range) {
    // Overflow or underflow: decide by the decimal exponent of the first
    // significant digit.
    long long first_exp = 0;
    bool found = false;
    long long place = static_cast<long long>(int_end - int_start) - 1;
    for (std::size_t i = int_start; i < mantissa_end; ++i) {
      if (in_[i] == '.') continue;
      if (in_[i] != '0') {
        first_exp = place + exponent, found = true;
        break;
      }
      --place;
    }
    if (found && first_exp > 0) return fail("number out of range");
    n.d = negative ? -0.0 : 0.0;
  } else if (res.ec != std::errc() || std::isinf(n.d)) {
    return fail("number out of range");
  }
  return true;
}

bool TextReader::read_hex4(std::uint16_t& v) {
  // If fewer than four bytes remain, pos_ moves to the end so the EOF error points at the last
  // byte.
  if (pos_ + 4 > in_.size()) {
    pos_ = in_.size();
    return fail("EOF while parsing a string");
  }
  v = 0;
  for (int k = 0; k < 4; ++k) {
    int h = hex_value(in_[pos_ + static_cast<std::size_t>(k)]);
    if (h < 0) {
      // pos_ is moved to the bad digit so the reported column lands on it.
      pos_ += static_cast<std::size_t>(k);
      return fail("invalid escape");
    }
    v = static_cast<std::uint16_t>((v << 4) | h);
  }
  pos_ += 4;
  return true;
}

// Called with pos_ just after the backslash. It appends the decoded character to *out, and with
// out null it only consumes the escape.
bool TextReader::read_escape(std::string* out) {
  if (at_end()) return fail("EOF while parsing a string");
  char c = in_[pos_];
  char plain = 0;
  switch (c) {
    case '"':
      plain = '"';
      break;
    case '\\':
      plain = '\\';
      break;
    case '/':
      plain = '/';
      break;
    case 'b':
      plain = '\b';
      break;
    case 'f':
      plain = '\f';
      break;
    case 'n':
      plain = '\n';
      break;
    case 'r':
      plain = '\r';
      break;
    case 't':
      plain = '\t';
      break;
    case 'u':
      break;
    default:
      return fail("invalid escape");
  }
  ++pos_;
  if (c != 'u') {
    if (out) *out += plain;
    return true;
  }
  std::uint16_t unit = 0;
  if (!read_hex4(unit)) return false;
  if (!out) return true;  // skipped texts are not decoded
  if (unit >= 0xDC00 && unit <= 0xDFFF) return fail("lone leading surrogate in hex escape");
  if (unit < 0xD800 || unit > 0xDBFF) {
    platform::append_utf8(*out, unit);
    return true;
  }
  for (char want : {'\\', 'u'}) {
    if (at_end()) return fail("EOF while parsing a string");
    if (in_[pos_] != want) return fail("unexpected end of hex escape");
    ++pos_;
  }
  std::uint16_t low = 0;
  if (!read_hex4(low)) return false;
  if (low < 0xDC00 || low > 0xDFFF) return fail("lone leading surrogate in hex escape");
  platform::append_utf8(*out, 0x10000 + ((char32_t{unit} - 0xD800) << 10) + (low - 0xDC00u));
  return true;
}

bool TextReader::read_string(std::string* out) {
  ++pos_;  // opening quote
  std::size_t run = pos_;
  // Appends the raw bytes since the last escape, checked as UTF-8. Skipped strings (out null) are
  // neither appended nor checked.
  auto flush = [&]() {
    if (!out) return true;
    std::string_view chunk = in_.substr(run, pos_ - run);
    if (!platform::is_valid_utf8(chunk)) return fail("invalid unicode code point");
    out->append(chunk);
    return true;
  };
  while (pos_ < in_.size()) {
    // The cast keeps bytes 0x80 and above, which signed char would make negative, out of the
    // control character test.
    auto c = static_cast<unsigned char>(in_[pos_]);
    if (c == '"') {
      if (!flush()) return false;
      ++pos_;
      return true;
    }
    if (c == '\\') {
      if (!flush()) return false;
      ++pos_;
      if (!read_escape(out)) return false;
      run = pos_;
      continue;
    }
    if (c < 0x20) return fail("control character (\\u0000-\\u001F) found while parsing a string");
    ++pos_;
  }
  return fail("EOF while parsing a string");
}

// Scalars are consumed, and a string is decoded so that its text appears in the message. For '['
// and '{' only the opening byte is looked at, and nothing is consumed. A syntax error in the value
// is reported in place of the type error.
bool TextReader::describe_value(std::string& description) {
  char c = peek_token();
  if (at_end()) return fail("EOF while parsing a value");
  switch (c) {
    case 'n':
      ++pos_;
      description = "null";
      return read_literal("ull");
    case 't':
      ++pos_;
      description = "boolean `true`";
      return read_literal("rue");
    case 'f':
      ++pos_;
      description = "boolean `false`";
      return read_literal("alse");
    case '"': {
      std::string s;
      if (!read_string(&s)) return false;
      description = describe_string(s);
      return true;
    }
    case '[':
      description = "sequence";
      return true;
    case '{':
      description = "map";
      return true;
    default:
      break;
  }
  if (c == '-' || is_digit(c)) {
    Number n;
    if (!read_number(n)) return false;
    description = describe_number(n);
    return true;
  }
  return fail("expected value");
}

bool TextReader::skip_value() {
  char c = peek_token();
  if (at_end()) return fail("EOF while parsing a value");
  switch (c) {
    case 'n':
      ++pos_;
      return read_literal("ull");
    case 't':
      ++pos_;
      return read_literal("rue");
    case 'f':
      ++pos_;
      return read_literal("alse");
    case '"':
      return read_string(nullptr);
    case '[':
      // Nested values are skipped recursively, and enter() in read_items bounds the depth at
      // MAX_DEPTH. Member names are only checked, never decoded.
      return read_array([this] { return skip_value(); });
    case '{':
      return read_object(nullptr, [this] { return skip_value(); });
    default:
      break;
  }
  if (c == '-' || is_digit(c)) {
    Number n;
    return read_number(n);
  }
  return fail("expected value");
}

// fail(...), -1 records the message and yields -1 through the comma operator. The first item needs
// no comma, and each later one needs one. A comma directly before the closing bracket is a
// trailing comma.
int TextReader::next_item(bool& first, char close, std::string_view eof_message,
                          std::string_view separator_message) {
  char c = peek_token();
  if (at_end()) return fail(eof_message), -1;
  if (c == close) {
    ++pos_;
    return 0;
  }
  if (c == ',' && !first) {
    ++pos_;
    c = peek_token();
  } else if (first) {
    first = false;
  } else {
    return fail(separator_message), -1;
  }
  if (at_end()) return fail("EOF while parsing a value"), -1;
  if (c == close) return fail("trailing comma"), -1;
  return 1;
}

int TextReader::next_element(bool& first) {
  return next_item(first, ']', "EOF while parsing a list", "expected `,` or `]`");
}

int TextReader::next_member(bool& first) {
  int step = next_item(first, '}', "EOF while parsing an object", "expected `,` or `}`");
  // step 1 means the input is not at its end, and peek_token has left pos_ on the next token, so
  // in_[pos_] is that token's first byte.
  if (step == 1 && in_[pos_] != '"') return fail("key must be a string"), -1;
  return step;
}

bool TextReader::expect_colon() {
  char c = peek_token();
  if (at_end()) return fail("EOF while parsing an object");
  if (c != ':') return fail("expected `:`");
  ++pos_;
  return true;
}

// Used when a fixed-length array has given all the elements wanted. "[1]" closes normally, "[1,]"
// is a trailing comma, and "[1,2]" fails with trailing characters at the '2'.
bool TextReader::end_array() {
  char c = peek_token();
  if (at_end()) return fail("EOF while parsing a list");
  if (c == ']') {
    ++pos_;
    return true;
  }
  if (c == ',') {
    ++pos_;
    if (peek_token() == ']' && !at_end()) return fail("trailing comma");
  }
  return fail("trailing characters");
}

bool TextReader::end_input() {
  // Called for its side effect only: skipping white space so that at_end() shows whether anything
  // follows.
  peek_token();
  if (!at_end()) return fail("trailing characters");
  return true;
}

}  // namespace qn::json::detail
