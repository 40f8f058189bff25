/*
 * Test-only fault injection, compiled only with QN_TEST_HOOKS. An operation is armed by name, and
 * the next fault_point with that name throws once and disarms it. One mutex guards the shared map
 * across threads.
 */
#include "host/fault_hook.hpp"

#ifdef QN_TEST_HOOKS

#include <map>
#include <mutex>
#include <stdexcept>

namespace qn::test_hooks {
namespace {

// A thrown value that is no std::exception and carries no text.
struct SilentFault {};

std::mutex& hook_mutex() {
  static std::mutex mutex;
  return mutex;
}

std::map<std::string, std::optional<std::string>, std::less<>>& armed() {
  static std::map<std::string, std::optional<std::string>, std::less<>> faults;
  return faults;
}

}  // namespace

void arm_fault(std::string_view operation, std::optional<std::string> message) {
  std::lock_guard lock(hook_mutex());
  // Arming a name again replaces its message.
  armed().insert_or_assign(std::string(operation), std::move(message));
}

void arm_fault_from_setting(std::string_view setting) {
  if (setting.empty()) return;
  // Text after the first colon is the message, so "a:b:c" arms "a" with message "b:c"; with no
  // colon the fault has no message.
  const auto colon = setting.find(':');
  if (colon == std::string_view::npos) {
    arm_fault(setting, std::nullopt);
  } else {
    arm_fault(setting.substr(0, colon), std::string(setting.substr(colon + 1)));
  }
}

void disarm_faults() {
  std::lock_guard lock(hook_mutex());
  armed().clear();
}

void fault_point(std::string_view operation) {
  std::optional<std::string> message;
  {
    std::lock_guard lock(hook_mutex());
    auto found = armed().find(operation);
    if (found == armed().end()) return;
    // The entry is erased before throwing so each arming fires only once, and the throw happens
    // after the lock is released.
    message = std::move(found->second);
    armed().erase(found);
  }
  if (message) throw std::runtime_error(*message);
  throw SilentFault{};
}

}  // namespace qn::test_hooks

#endif
