#pragma once

// Shared by the reader suites: a read's outcome as one comparable text, the
// record's compact form or "ERR " and the error.

#include <gtest/gtest.h>

#include <expected>
#include <regex>
#include <string>
#include <string_view>

#include "records/records.hpp"

namespace qn::test {

struct Case {
  const char* input;
  const char* expected;  // compact text of the record, or "ERR <error>"
};

// Errors from text end in " at line L column C"; positions are checked on
// their own, the cases compare the message.
inline std::string without_position(const std::string& error) {
  static const std::regex position(" at line [0-9]+ column [0-9]+$");
  EXPECT_TRUE(std::regex_search(error, position)) << error;
  return std::regex_replace(error, position, "");
}

template <class T>
std::string text_outcome(const std::expected<T, std::string>& r) {
  return r ? json::to_compact(*r) : "ERR " + without_position(r.error());
}

template <class T>
std::string value_outcome(const std::expected<T, std::string>& r) {
  return r ? json::to_compact(*r) : "ERR " + r.error();
}

// The outcome of reading `text` as T from JSON text.
template <class T>
std::string read_as(std::string_view text) {
  return text_outcome(json::read_text<T>(text));
}

// The outcome of reading `text` as T from its parsed value ("PARSE " and the
// parser's error when it does not parse).
template <class T>
std::string read_value_as(std::string_view text) {
  auto v = json::parse(text);
  if (!v) return "PARSE " + v.error();
  return value_outcome(json::read_value<T>(*v));
}

inline std::string parse_error(std::string_view text) {
  auto v = json::parse(text);
  return v ? "no error" : without_position(v.error());
}

}  // namespace qn::test
