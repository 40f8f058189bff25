#include "wireguard/tunnel_status.hpp"

#include <cstdint>
#include <filesystem>

#include "platform/process.hpp"
#include "platform/pure/text.hpp"

namespace qn {
namespace {

constexpr std::size_t LOG_EXCERPT_LIMIT = 12000;
constexpr std::string_view TRUNCATED_MARKER = "\n...<truncated>...";

// Calls visit for each line; a CR before the LF belongs to the line break, and a
// last line without LF counts.
template <typename Visit>
void for_each_line(std::string_view text, Visit visit) {
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    visit(line);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
  }
}

void take_value(std::string_view line, std::string_view prefix, std::optional<std::string>& to) {
  to = std::string(platform::trim_unicode_whitespace(line.substr(prefix.size())));
}

}  // namespace

std::string tunnel_service_name(std::string_view tunnel_name) {
  return "WireGuardTunnel$" + std::string(tunnel_name);
}

bool tunnel_service_exists(std::string_view tunnel_name) {
  auto output = platform::run_process(std::filesystem::path("sc.exe"),
                                      {"query", tunnel_service_name(tunnel_name)});
  return output && output->exit_code == 0;
}

TunnelStats parse_show_output(std::string_view output) {
  TunnelStats stats;
  for_each_line(output, [&](std::string_view raw) {
    const std::string_view line = platform::trim_unicode_whitespace(raw);
    if (line.starts_with("endpoint:")) {
      take_value(line, "endpoint:", stats.endpoint);
    } else if (line.starts_with("latest handshake:")) {
      take_value(line, "latest handshake:", stats.latest_handshake);
    } else if (line.starts_with("transfer:")) {
      take_value(line, "transfer:", stats.transfer);
    }
  });
  stats.raw_show_output = std::string(output);
  return stats;
}

bool query_output_says_running(std::string_view output) {
  // Only the STATE line counts: the SERVICE_NAME line may itself hold the words
  // (a tunnel named "running" or "state").
  bool running = false;
  const std::string upper = platform::ascii_upper(platform::utf8_lossy(output));
  for_each_line(upper, [&](std::string_view raw) {
    const std::string_view line = platform::trim_unicode_whitespace(raw);
    if (line.starts_with("STATE") && line.find("RUNNING", 5) != std::string_view::npos) {
      running = true;
    }
  });
  return running;
}

std::string manager_log_excerpt(std::string_view log) {
  std::size_t characters = 0;
  for (std::size_t i = 0; i < log.size(); ++i) {
    if ((static_cast<std::uint8_t>(log[i]) & 0xC0) == 0x80) continue;
    if (characters == LOG_EXCERPT_LIMIT) {
      return std::string(log.substr(0, i)) + std::string(TRUNCATED_MARKER);
    }
    ++characters;
  }
  return std::string(log);
}

}  // namespace qn
