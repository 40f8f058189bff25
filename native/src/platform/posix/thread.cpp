#include "platform/thread.hpp"

#include <pthread.h>

#include <string>

namespace qn::platform {

std::expected<void, IoError> name_current_thread(std::string_view name) {
  // Linux refuses a longer name (ERANGE): keep what fits.
  const std::string kept(name.substr(0, 15));
  if (const int error = pthread_setname_np(pthread_self(), kept.c_str()); error != 0)
    return std::unexpected(IoError::from_os(error));
  return {};
}

}  // namespace qn::platform
