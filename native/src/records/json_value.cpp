/*
 * Turns JSON text into Value trees, writes Values back as compact JSON text, and words a Value's
 * kind for descriptions. parse drives the recursive parse_value over a single TextReader. The
 * reader's read_array and read_object call back into parse_value for each element or member, so
 * the recursion follows the input's nesting. write_compact walks a Value with a visitor that
 * recurses into itself and sends every text and key through write_string. write_string uses
 * short_escape for the two-character escapes and falls back to hex forms for every other byte that
 * needs escaping.
 */
#include "records/json_value.hpp"

#include <charconv>
#include <cmath>

#include "platform/pure/text.hpp"
#include "records/json_schema.hpp"
#include "records/json_text.hpp"

namespace qn::json {
namespace {

// Reads one value at the reader's position into out, and on failure returns false after recording
// the error in the reader. The first significant character picks the case. For a literal that
// character is consumed here and read_literal checks the rest, so "nul" fails inside read_literal
// after out was already set; the false return tells the caller to discard out.
bool parse_value(detail::TextReader& r, Value& out) {
  char c = r.peek_token();
  // The end check comes after the peek, so text that ends where a value is due gets the EOF
  // message rather than "expected value".
  if (r.at_end()) return r.fail("EOF while parsing a value");
  switch (c) {
    case 'n':
      r.advance();
      out = Value(nullptr);
      return r.read_literal("ull");
    case 't':
      r.advance();
      out = Value(true);
      return r.read_literal("rue");
    case 'f':
      r.advance();
      out = Value(false);
      return r.read_literal("alse");
    case '"': {
      std::string s;
      if (!r.read_string(&s)) return false;
      out = Value(std::move(s));
      return true;
    }
    case '[': {
      Array array;
      // read_array calls this lambda once per element, and a false return stops the array and is
      // passed up unchanged.
      if (!r.read_array([&] {
            Value element;
            if (!parse_value(r, element)) return false;
            array.push_back(std::move(element));
            return true;
          }))
        return false;
      out = Value(std::move(array));
      return true;
    }
    case '{': {
      Object object;
      std::string key;
      // key is set only by read_object, so the lambda relies on it holding the current member's
      // name on each call.
      if (!r.read_object(&key, [&] {
            Value member;
            if (!parse_value(r, member)) return false;
            object.insert_or_assign(key, std::move(member));  // a repeated name keeps the last
            return true;
          }))
        return false;
      out = Value(std::move(object));
      return true;
    }
    default:
      break;
  }
  // Only a minus sign or a digit can start a number. The kind that read_number reports picks the
  // Value alternative, so the stored C++ type follows the number's text.
  if (c == '-' || (c >= '0' && c <= '9')) {
    detail::Number n;
    if (!r.read_number(n)) return false;
    switch (n.kind) {
      case detail::Number::Kind::signed_int:
        out = Value(n.i);
        break;
      case detail::Number::Kind::unsigned_int:
        out = Value(n.u);
        break;
      case detail::Number::Kind::floating:
        out = Value(n.d);
        break;
    }
    return true;
  }
  return r.fail("expected value");
}

}  // namespace

std::expected<Value, std::string> parse(std::string_view text) {
  detail::TextReader r(text);
  Value value;
  // end_input must also succeed, so text left after the value makes the whole parse fail. Both
  // kinds of failure return the reader's recorded message.
  if (!parse_value(r, value) || !r.end_input()) return std::unexpected(r.error());
  return value;
}

namespace {

// The short escape of a quote, a backslash or a control character, or null.
const char* short_escape(unsigned code, Escapes escapes) {
  switch (code) {
    case '"':
      return "\\\"";
    case '\\':
      return "\\\\";
    case '\n':
      return "\\n";
    case '\r':
      return "\\r";
    case '\t':
      return "\\t";
    case '\b':
      return escapes == Escapes::description ? nullptr : "\\b";
    case '\f':
      return escapes == Escapes::description ? nullptr : "\\f";
    case '\0':
      return escapes == Escapes::description ? "\\0" : nullptr;
    default:
      return nullptr;
  }
}

}  // namespace

// Copies unescaped stretches in bulk. run marks where the pending stretch starts, and each byte
// that needs an escape first flushes text[run, i) and then moves run past itself.
void write_string(std::string_view text, std::string& out, Escapes escapes) {
  const bool all_controls = escapes != Escapes::json;
  out += '"';
  std::size_t run = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    // A C1 control is the two bytes C2 80 to C2 9F in UTF-8.
    const bool c1 = all_controls && c == 0xC2 && i + 1 < text.size() &&
                    (static_cast<unsigned char>(text[i + 1]) & 0xE0) == 0x80;
    if (c >= 0x20 && c != '"' && c != '\\' && !c1 && !(all_controls && c == 0x7F)) continue;
    out.append(text.substr(run, i - run));
    const unsigned code = c1 ? static_cast<unsigned char>(text[++i]) : c;
    run = i + 1;
    if (const char* escape = short_escape(code, escapes)) {
      out += escape;
    } else if (escapes == Escapes::description) {
      out += "\\u{";
      platform::append_hex_byte(out, static_cast<std::uint8_t>(code));
      if (code < 0x10) out.erase(out.size() - 2, 1);  // no leading zero
      out += '}';
    } else {
      out += "\\u00";
      platform::append_hex_byte(out, static_cast<std::uint8_t>(code));
    }
  }
  out.append(text.substr(run));
  out += '"';
}

void write_compact(const Value& value, std::string& out) {
  struct Writer {
    std::string& out;
    void operator()(std::nullptr_t) const { out += "null"; }
    void operator()(bool b) const { out += b ? "true" : "false"; }
    void operator()(std::int64_t i) const { out += std::to_string(i); }
    void operator()(std::uint64_t u) const { out += std::to_string(u); }
    void operator()(double d) const {
      // Non-finite numbers have no JSON form.
      out += std::isfinite(d) ? detail::describe_double(d) : "null";
    }
    void operator()(const std::string& s) const { write_string(s, out); }
    void operator()(const Array& a) const {
      out += '[';
      for (std::size_t i = 0; i < a.size(); ++i) {
        if (i) out += ',';
        write_compact(a[i], out);
      }
      out += ']';
    }
    // std::map iterates in ascending key order, so equal objects produce the same text whatever
    // order their members were parsed in.
    void operator()(const Object& o) const {
      out += '{';
      bool first = true;
      for (const auto& [key, member] : o) {
        if (!first) out += ',';
        first = false;
        write_string(key, out);
        out += ':';
        write_compact(member, out);
      }
      out += '}';
    }
  };
  std::visit(Writer{out}, value.data);
}

std::string write_compact(const Value& value) {
  std::string out;
  write_compact(value, out);
  return out;
}

namespace detail {

// Scalars are described with their content, while arrays and objects are named only by kind,
// whatever they hold.
std::string describe(const Value& v) {
  struct Describer {
    std::string operator()(std::nullptr_t) const { return "null"; }
    std::string operator()(bool b) const { return b ? "boolean `true`" : "boolean `false`"; }
    std::string operator()(std::int64_t i) const { return integer_text(i); }
    std::string operator()(std::uint64_t u) const { return integer_text(u); }
    std::string operator()(double d) const { return "floating point `" + describe_double(d) + "`"; }
    std::string operator()(const std::string& s) const { return describe_string(s); }
    std::string operator()(const Array&) const { return "sequence"; }
    std::string operator()(const Object&) const { return "map"; }
  };
  return std::visit(Describer{}, v.data);
}

}  // namespace detail
}  // namespace qn::json
