#pragma once

// JSON's escapes for the test tools. Not the records' writer: that is part of the core these
// tools test, and a fault that a double shared with the code it checks would go unseen.

#include <string_view>

namespace qn::testing::json {

// JSON's two-character escape of c (\" \\ \b \f \n \r \t), or an empty view for a character
// that JSON writes as it is or as \u00XX.
std::string_view short_escape(char c);

}  // namespace qn::testing::json
