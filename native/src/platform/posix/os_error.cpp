#include "platform/os_error.hpp"

#include <cstring>

namespace qn::platform {

std::string os_error_text(int code) {
  char buffer[256] = {};
  // GNU strerror_r may return a static string instead of filling the buffer.
  const char* text = strerror_r(code, buffer, sizeof buffer);
  return text ? std::string(text) : std::string("Unknown error");
}

}  // namespace qn::platform
