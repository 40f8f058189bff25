#include <cstdint>
#include <span>

#include "lib/context/generated_context.hpp"

namespace qn {

namespace embedded {
// bridge.js beside this file, built in as bytes.
extern const std::span<const std::uint8_t> bridge_script_js;
}  // namespace embedded

std::string_view bridge_script() {
  return {reinterpret_cast<const char*>(embedded::bridge_script_js.data()),
          embedded::bridge_script_js.size()};
}

}  // namespace qn
