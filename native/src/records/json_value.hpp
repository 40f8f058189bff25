#pragma once

// A parsed JSON value and the compact writer. Used for the page's command
// arguments and for the error record handed back to the page.

#include <cstdint>
#include <expected>
#include <map>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace qn::json {

struct Value;
using Array = std::vector<Value>;
// Members are kept in ascending byte order of their names.
using Object = std::map<std::string, Value, std::less<>>;

// Numbers keep the kind their text had: a negative integer within range is
// signed, a non-negative one unsigned; a fraction, an exponent, minus zero or
// an integer beyond 64 bits is a double.
struct Value {
  using Storage = std::variant<std::nullptr_t, bool, std::int64_t, std::uint64_t, double,
                               std::string, Array, Object>;
  Storage data;

  Value() : data(nullptr) {}
  Value(std::nullptr_t) : data(nullptr) {}
  Value(bool b) : data(b) {}
  Value(std::int64_t i) : data(i) {}
  Value(std::uint64_t u) : data(u) {}
  Value(double d) : data(d) {}
  // Explicit so that a text literal never turns into a Value by accident
  // (record readers are overloaded on text and on Value).
  explicit Value(std::string s) : data(std::move(s)) {}
  explicit Value(std::string_view s) : data(std::string(s)) {}
  explicit Value(const char* s) : data(std::string(s)) {}
  // Any other pointer would otherwise turn into a bool.
  template <class T>
  Value(T*) = delete;
  Value(Array a) : data(std::move(a)) {}
  Value(Object o) : data(std::move(o)) {}

  bool is_null() const { return std::holds_alternative<std::nullptr_t>(data); }
  const bool* as_bool() const { return std::get_if<bool>(&data); }
  const std::string* as_string() const { return std::get_if<std::string>(&data); }
  const Array* as_array() const { return std::get_if<Array>(&data); }
  const Object* as_object() const { return std::get_if<Object>(&data); }

  bool operator==(const Value&) const = default;
};

// Parses one JSON text (RFC 8259, nesting up to 127 levels). A member given
// twice keeps its last value. Errors read "<message> at line L column C".
std::expected<Value, std::string> parse(std::string_view text);

// Compact text: no blanks; texts escaped as everywhere else (only '"', '\\'
// and U+0000..U+001F); objects in their byte order.
std::string write_compact(const Value& value);
void write_compact(const Value& value, std::string& out);

// What write_string escapes, and how. A quote and a backslash are always escaped.
enum class Escapes {
  // JSON's own: \b \t \n \f \r, and the other C0 controls as \u00XX.
  json,
  // JSON's, and also DEL and the C1 controls (which JSON leaves raw) as \u00XX: for a
  // text that must carry no raw control character of any kind.
  json_all_controls,
  // The readers' error descriptions: \n \r \t \0, and every other C0 control, DEL and
  // the C1 controls as \u{X} with as few digits as the code needs.
  description,
};

// Appends `text` in quotes with those escapes; other bytes (UTF-8 or not) as they are.
void write_string(std::string_view text, std::string& out, Escapes escapes = Escapes::json);

}  // namespace qn::json
