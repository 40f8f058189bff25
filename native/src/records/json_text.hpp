#pragma once

// Streaming reader of JSON text (RFC 8259) used by the record readers and the
// value parser. It reports the first error only, as "<message> at line L
// column C"; after an error every operation returns false.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace qn::json::detail {

inline constexpr int MAX_DEPTH = 127;

struct Number {
  enum class Kind { signed_int, unsigned_int, floating } kind = Kind::unsigned_int;
  std::int64_t i = 0;
  std::uint64_t u = 0;
  double d = 0;
};

// "integer `5`", "floating point `1.5`": the received-value descriptions.
std::string describe_number(const Number& n);
std::string describe_double(double d);
std::string describe_string(std::string_view s);

class TextReader {
 public:
  explicit TextReader(std::string_view text) : in_(text) {}

  bool failed() const { return !error_.empty(); }
  const std::string& error() const { return error_; }

  // Skips white space and returns the next byte, or 0 at the end (check
  // at_end(); a NUL byte in the text is never valid outside strings).
  char peek_token();
  bool at_end() const { return pos_ >= in_.size(); }
  void advance() { ++pos_; }

  // Fails with `message` at the current place; always returns false.
  bool fail(std::string_view message);
  // Fails for a value of the wrong kind: reads the value to describe it.
  bool fail_invalid_type(std::string_view expected);

  bool enter();  // one more nesting level; fails beyond the limit
  void leave() { --depth_; }

  // The next token must start a string. With `out` null the string is only
  // checked (escapes and control characters), as for skipped values.
  bool read_string(std::string* out);
  bool read_number(Number& n);
  bool read_literal(std::string_view rest);  // after its first byte
  bool skip_value();

  // An array whose '[' is the next token: element() reads each element, then
  // the closing bracket is taken. One nesting level for the whole array.
  template <class F>
  bool read_array(F&& element) {
    return read_items<false>(nullptr, element);
  }
  // Same for an object: member() reads each value after its name (decoded into
  // `*name`, or only checked when `name` is null) and the colon.
  template <class F>
  bool read_object(std::string* name, F&& member) {
    return read_items<true>(name, member);
  }

  // Parses a value known to start at the next token into a description for
  // an invalid-type error.
  bool describe_value(std::string& description);

  // Array and object punctuation, with serde-like messages. `first` tells
  // whether an element was already read.
  // Returns 1 when another element follows, 0 at the closing bracket, -1 on error.
  int next_element(bool& first);
  // Same for object members; on 1 a key string follows.
  int next_member(bool& first);
  bool expect_colon();
  // After the last wanted element of a fixed-length array.
  bool end_array();
  // After the top-level value: nothing but white space may follow.
  bool end_input();

 private:
  template <bool Object, class F>
  bool read_items(std::string* name, F& item) {
    if (!enter()) return false;
    advance();
    bool first = true;
    for (;;) {
      int step = Object ? next_member(first) : next_element(first);
      if (step < 0) return false;
      if (step == 0) break;
      if constexpr (Object) {
        if (name) name->clear();
        if (!read_string(name) || !expect_colon()) return false;
      }
      if (!item()) return false;
    }
    leave();
    return true;
  }

  int next_item(bool& first, char close, std::string_view eof_message,
                std::string_view separator_message);
  bool read_hex4(std::uint16_t& v);
  bool read_escape(std::string* out);

  std::string_view in_;
  std::size_t pos_ = 0;
  int depth_ = 0;
  std::string error_;
};

}  // namespace qn::json::detail
