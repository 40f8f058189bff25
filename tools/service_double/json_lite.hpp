#pragma once

// A small JSON reader and writer for the service double: enough to read request
// bodies strictly and to write answers with members in a chosen order. The
// double keeps this to itself so that it does not lean on the records under test.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qn::testing::json {

struct Value {
  enum class Kind { null, boolean, number, string, array, object };
  Kind kind = Kind::null;
  bool flag = false;
  std::string text;  // string contents, or the number as written
  std::vector<Value> items;
  std::vector<std::pair<std::string, Value>> members;

  // First member of that name, or nullptr (also when this is no object).
  const Value* find(std::string_view name) const;
  // The member's text when it is a string, else nothing.
  std::optional<std::string> string_member(std::string_view name) const;
  bool is_null_member(std::string_view name) const;  // missing or null
};

// Strict RFC 8259 reading of one value with only white space around it.
std::optional<Value> parse(std::string_view text);

// A JSON text literal: quotes, backslashes and control characters escaped;
// UTF-8 passes through unchanged.
std::string quote(std::string_view text);

// Builds compact JSON with members in the order they are added.
class Writer {
 public:
  Writer& begin_object();
  Writer& end_object();
  Writer& begin_array();
  Writer& end_array();
  Writer& key(std::string_view name);
  Writer& str(std::string_view value);
  Writer& num(std::int64_t value);
  Writer& boolean(bool value);
  Writer& null();
  Writer& opt_str(const std::optional<std::string>& value);
  // Already written JSON, put in as one value.
  Writer& raw(std::string_view json);

  // Shorthands for one member.
  Writer& member(std::string_view name, std::string_view value) { return key(name).str(value); }
  Writer& member(std::string_view name, const char* value) { return key(name).str(value); }
  Writer& member(std::string_view name, std::int64_t value) { return key(name).num(value); }
  Writer& member(std::string_view name, int value) { return key(name).num(value); }
  Writer& member(std::string_view name, bool value) { return key(name).boolean(value); }

  const std::string& text() const { return out_; }

 private:
  void before_value();
  std::string out_;
  std::vector<bool> first_;  // per open container: nothing written yet
  bool after_key_ = false;
};

}  // namespace qn::testing::json
