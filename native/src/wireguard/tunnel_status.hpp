#pragma once

#include <string>
#include <string_view>

#include "records/backend_status.hpp"

namespace qn {

// "WireGuardTunnel$" followed by the tunnel name.
std::string tunnel_service_name(std::string_view tunnel_name);

// Whether `sc.exe query` knows the tunnel's service (started and exited with 0).
bool tunnel_service_exists(std::string_view tunnel_name);

// The figures of `wg.exe show` output: the last "endpoint:", "latest handshake:"
// and "transfer:" lines; the whole text as rawShowOutput.
TunnelStats parse_show_output(std::string_view output);

// Whether `sc.exe query` output says the service runs: "RUNNING" on a line that
// begins with "STATE" (ASCII case ignored; how the state is separated from the
// word, "STATE : 4 RUNNING" or "STATE=RUNNING", does not matter).
bool query_output_says_running(std::string_view output);

// The first 12000 characters of the manager log, with "\n...<truncated>..." when cut.
std::string manager_log_excerpt(std::string_view log);

}  // namespace qn
