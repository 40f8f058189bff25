#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "records/app_error.hpp"
#include "records/backend_status.hpp"

namespace qn {

// "WireGuardTunnel$" followed by the tunnel name.
std::string tunnel_service_name(std::string_view tunnel_name);

// The state of a tunnel service as `sc.exe query` reports it.
enum class ServiceState { missing, stopped, start_pending, stop_pending, running, other };

// The figures of `wg.exe show` output: "endpoint:", "latest handshake:" and
// "transfer:" of the last peer block (a "peer:" line starts one), a figure the
// block lacks null; the whole text as rawShowOutput.
TunnelStats parse_show_output(std::string_view output);

// The state from the code of the state line, the one whose value (after the
// first colon) is a code 1-7, blanks and a state word (STOPPED, START_PENDING,
// ..., PAUSED; ASCII case ignored): the code counts, whatever the label and its
// bytes. The SERVICE_NAME line never counts; `other` without a state line and
// for the codes 5-7.
ServiceState query_output_state(std::string_view output);
// sc.exe's word for the state ("RUNNING", ...), "missing" or "other".
std::string_view service_state_word(ServiceState state);

// Runs `sc.exe query` for the tunnel's service: `missing` only when sc.exe says
// the service does not exist (exit code 1060); a query that cannot be run or
// fails otherwise (access refused, ...) is an error with sc.exe's own words.
std::expected<ServiceState, AppError> tunnel_service_state(std::string_view tunnel_name);

// The last 12000 characters of the manager log (the recent end: the log is
// printed oldest first), with "...<truncated>...\n" in front when cut.
std::string manager_log_excerpt(std::string_view log);

// The last lines of the manager log that belong to the tunnel: those tagged
// "[name]" and the tunnel service's untagged ones (it cannot tag what it logs
// before it has read its file), oldest first and joined by LF; nothing when none.
std::optional<std::string> tunnel_log_lines(std::string_view log, std::string_view tunnel_name);

}  // namespace qn
