#include "platform/env.hpp"
#include "platform/pure/text.hpp"

namespace qn::platform {

std::optional<std::string> env_var_text(std::string_view name) {
  auto value = env_var(name);
  if (!value) return std::nullopt;
#ifdef _WIN32
  // wchar_t holds UTF-16 here but is a type of its own: copy, never alias.
  const std::u16string wide(value->begin(), value->end());
  std::string text = utf16_to_utf8_lossy(wide);
  // The lossy conversion round-trips exactly when there was no unpaired surrogate.
  if (utf8_to_utf16_lossy(text) != wide) return std::nullopt;
  return text;
#else
  // Replacing invalid sequences changes the bytes exactly when there were some.
  if (utf8_lossy(*value) != *value) return std::nullopt;
  return std::move(*value);
#endif
}

}  // namespace qn::platform
