#pragma once

#include <string>
#include <vector>

#include "records/app_error.hpp"

namespace qn {

// The arguments as they appear in error details: ["a", "b"], each in double
// quotes with \\ \" \t \r \n \0 escapes and \u{hex} for other control and
// unprintable characters; everything else (Chinese included) unchanged.
std::string argument_list_form(const std::vector<std::string>& arguments);

// True when the failure was a refusal for lack of rights: message or details
// contain "access is denied" (ASCII letters in any case), the details contain
// "拒绝访问", or either names operating-system error 5 (access denied) or
// 740 (elevation required) as "(os error N)".
bool is_access_denied_error(const AppError& error);

}  // namespace qn
