#pragma once

#include <string>
#include <string_view>

namespace qn::platform {

// The text of a Windows error number from the message table's UTF-16 text:
// trailing white space (the table's line break) removed, as UTF-8; a fixed
// fallback naming the number when the text is not valid UTF-16.
std::string system_message_text(int code, std::u16string_view message);

// The text for a number the message table has no entry for; `lookup_error` is
// the lookup's own error number.
std::string system_message_missing(int code, unsigned long lookup_error);

}  // namespace qn::platform
