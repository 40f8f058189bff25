#pragma once

// The two inputs the record reader of json_schema.hpp reads from: JSON text
// (service answers, the session file) and a parsed value (command arguments).
// Both offer the same small surface, so the reading rules are written once:
//
//   kind()                         what the next value is
//   fail(msg), fail_invalid_type(expected)
//   read_null(), read_bool(b), read_number(n), read_string(s)   after kind() said so
//   elements(each), members(each)  every element / member, in input order
//   tuple()                        the elements of a record's array form, one by one
//   skip()                         an unknown member's value
//
// They differ where their inputs differ: text errors carry a position, a text
// value is checked while it is read, and a member named twice (the
// repeated_members property below).

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>
#include <variant>

#include "records/json_text.hpp"
#include "records/json_value.hpp"

namespace qn::json::detail {

enum class Kind { null, boolean, number, string, array, object, none };

// What the reader does with a declared member that one object gives twice.
enum class RepeatedMembers {
  rejected,   // "duplicate field `name`"
  one_taken,  // the input holds each name once: the parser kept the last value
};

// The received-value description of an invalid-type error.
std::string describe(const Value& v);

class TextSource {
 public:
  static constexpr RepeatedMembers repeated_members = RepeatedMembers::rejected;

  explicit TextSource(TextReader& r) : r_(&r) {}

  // `none` at the end of the input or before a byte no value starts with.
  Kind kind() {
    char c = r_->peek_token();
    if (r_->at_end()) return Kind::none;
    switch (c) {
      case 'n':
        return Kind::null;
      case 't':
      case 'f':
        return Kind::boolean;
      case '"':
        return Kind::string;
      case '[':
        return Kind::array;
      case '{':
        return Kind::object;
      default:
        return c == '-' || (c >= '0' && c <= '9') ? Kind::number : Kind::none;
    }
  }

  bool fail(std::string_view message) { return r_->fail(message); }
  bool fail_invalid_type(std::string_view expected) { return r_->fail_invalid_type(expected); }

  bool read_null() {
    r_->advance();
    return r_->read_literal("ull");
  }
  bool read_bool(bool& out) {
    bool value = r_->peek_token() == 't';
    r_->advance();
    out = value;
    return r_->read_literal(value ? "rue" : "alse");
  }
  bool read_number(Number& n) { return r_->read_number(n); }
  bool read_string(std::string& out) {
    out.clear();
    return r_->read_string(&out);
  }
  bool skip() { return r_->skip_value(); }

  // each(TextSource element) -> bool, for every element of the array.
  template <class F>
  bool elements(F&& each) {
    return r_->read_array([&] { return each(TextSource(*r_)); });
  }
  // each(std::string_view name, TextSource value) -> bool, for every member.
  template <class F>
  bool members(F&& each) {
    std::string name;
    return r_->read_object(&name, [&] { return each(std::string_view(name), TextSource(*r_)); });
  }

  // A fixed number of elements: next() gives 1 and stands at the element, 0
  // at the end of the array, -1 on an error; end() after the last one wanted.
  class Tuple {
   public:
    explicit Tuple(TextReader& r) : r_(&r) {}
    bool open() {
      if (!r_->enter()) return false;
      r_->advance();
      return true;
    }
    int next() { return r_->next_element(first_); }
    TextSource element() const { return TextSource(*r_); }
    // A surplus value is a syntax error of the text.
    bool end() {
      if (!r_->end_array()) return false;
      r_->leave();
      return true;
    }

   private:
    TextReader* r_;
    bool first_ = true;
  };
  Tuple tuple() const { return Tuple(*r_); }

 private:
  TextReader* r_;
};

class ValueSource {
 public:
  static constexpr RepeatedMembers repeated_members = RepeatedMembers::one_taken;

  ValueSource(const Value& v, std::string& error) : v_(&v), error_(&error) {}

  Kind kind() const {
    // In the order of Value::Storage's alternatives.
    static constexpr Kind kinds[] = {Kind::null,   Kind::boolean, Kind::number, Kind::number,
                                     Kind::number, Kind::string,  Kind::array,  Kind::object};
    static_assert(std::size(kinds) == std::variant_size_v<Value::Storage>);
    return kinds[v_->data.index()];
  }

  bool fail(std::string_view message) {
    *error_ = message;
    return false;
  }
  bool fail_invalid_type(std::string_view expected) {
    return fail("invalid type: " + describe(*v_) + ", expected " + std::string(expected));
  }

  bool read_null() const { return true; }
  bool read_bool(bool& out) const {
    out = *v_->as_bool();
    return true;
  }
  bool read_number(Number& n) const {
    if (const auto* i = std::get_if<std::int64_t>(&v_->data)) {
      n.kind = Number::Kind::signed_int, n.i = *i;
    } else if (const auto* u = std::get_if<std::uint64_t>(&v_->data)) {
      n.kind = Number::Kind::unsigned_int, n.u = *u;
    } else {
      n.kind = Number::Kind::floating, n.d = std::get<double>(v_->data);
    }
    return true;
  }
  bool read_string(std::string& out) const {
    out = *v_->as_string();
    return true;
  }
  // Unknown members are not looked at.
  bool skip() const { return true; }

  template <class F>
  bool elements(F&& each) const {
    for (const Value& element : *v_->as_array())
      if (!each(ValueSource(element, *error_))) return false;
    return true;
  }
  // In ascending byte order of the names.
  template <class F>
  bool members(F&& each) const {
    for (const auto& [name, member] : *v_->as_object())
      if (!each(std::string_view(name), ValueSource(member, *error_))) return false;
    return true;
  }

  class Tuple {
   public:
    Tuple(const Array& array, std::string& error) : array_(&array), error_(&error) {}
    bool open() const { return true; }
    int next() {
      if (taken_ >= array_->size()) return 0;
      current_ = &(*array_)[taken_++];
      return 1;
    }
    ValueSource element() const { return ValueSource(*current_, *error_); }
    // A surplus value is reported by the array's whole length.
    bool end() const {
      if (array_->size() <= taken_) return true;
      *error_ =
          "invalid length " + std::to_string(array_->size()) + ", expected fewer elements in array";
      return false;
    }

   private:
    const Array* array_;
    std::string* error_;
    std::size_t taken_ = 0;
    const Value* current_ = nullptr;
  };
  Tuple tuple() const { return Tuple(*v_->as_array(), *error_); }

 private:
  const Value* v_;
  std::string* error_;
};

}  // namespace qn::json::detail
