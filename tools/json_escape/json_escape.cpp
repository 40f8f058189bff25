/*
 * Maps the seven characters JSON writes as a backslash and one letter or sign to that escape; any
 * other character gets an empty view.
 */
#include "json_escape/json_escape.hpp"

namespace qn::testing::json {

std::string_view short_escape(char c) {
  switch (c) {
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
      return "\\b";
    case '\f':
      return "\\f";
    default:
      return {};
  }
}

}  // namespace qn::testing::json
