#include "platform/shared/private_temp_path.hpp"

#include <array>
#include <cstdint>

#include "platform/pure/private_temp.hpp"
#include "platform/random.hpp"

namespace qn::platform {

std::filesystem::path new_private_temp_path(const std::filesystem::path& file) {
  std::array<std::uint8_t, 8> random{};
  // Should the source fail, the exclusive creation refuses a name in use.
  (void)fill_random(random);
  return file.parent_path() / private_temp_name(file.filename(), random);
}

}  // namespace qn::platform
