#pragma once

// Test-only fault injection: makes a named operation throw while it holds the
// controller lock, to exercise the poisoned lock and the worker's join report.
// Compiled in only with QN_TEST_HOOKS; otherwise fault_point does nothing.
//
// Operation names are the command names whose bodies call fault_point:
// vpn_get_status, vpn_connect, vpn_disconnect, desktop_install_wireguard,
// desktop_download_wireguard_installer.

#include <optional>
#include <string>
#include <string_view>

namespace qn::test_hooks {

#ifdef QN_TEST_HOOKS

// The next run of `operation` throws: a std::runtime_error with `message`, or,
// without one, a value that is not a std::exception. One shot.
void arm_fault(std::string_view operation, std::optional<std::string> message);
// Arms from a setting "OPERATION" or "OPERATION:MESSAGE" (the headless host's
// QN_TEST_FAULT); an empty setting arms nothing.
void arm_fault_from_setting(std::string_view setting);
void disarm_faults();
void fault_point(std::string_view operation);

#else

inline void fault_point(std::string_view) {}

#endif

}  // namespace qn::test_hooks
