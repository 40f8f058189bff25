#include "wireguard/tunnel_status.hpp"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <utility>
#include <vector>

#include "platform/process.hpp"
#include "platform/pure/text.hpp"
#include "wireguard/program_runner.hpp"

namespace qn {
namespace {

constexpr std::size_t LOG_EXCERPT_LIMIT = 12000;
constexpr std::string_view TRUNCATED_MARKER = "...<truncated>...\n";
// How many of a tunnel's log lines an error carries.
constexpr std::size_t TUNNEL_LOG_LINES = 10;
// sc.exe's state lines, "N  WORD": the code and its word, untranslated in every
// language, and the state they stand for.
struct StateLine {
  char code;
  std::string_view word;
  ServiceState state;
};
constexpr StateLine STATE_LINES[] = {
    {'1', "STOPPED", ServiceState::stopped},
    {'2', "START_PENDING", ServiceState::start_pending},
    {'3', "STOP_PENDING", ServiceState::stop_pending},
    {'4', "RUNNING", ServiceState::running},
    {'5', "CONTINUE_PENDING", ServiceState::other},
    {'6', "PAUSE_PENDING", ServiceState::other},
    {'7', "PAUSED", ServiceState::other},
};
// ERROR_SERVICE_DOES_NOT_EXIST, sc.exe's exit code for a service it does not know.
constexpr int SERVICE_DOES_NOT_EXIST = 1060;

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

TunnelStats parse_show_output(std::string_view output) {
  TunnelStats stats;
  for_each_line(output, [&](std::string_view raw) {
    const std::string_view line = platform::trim_unicode_whitespace(raw);
    if (line.starts_with("peer:")) {
      // Each peer's figures stand together; a figure the last peer lacks stays null.
      stats.endpoint.reset();
      stats.latest_handshake.reset();
      stats.transfer.reset();
    } else if (line.starts_with("endpoint:")) {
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

ServiceState query_output_state(std::string_view output) {
  // sc.exe prints its labels in the display language and the console's code
  // page (状态 in GBK, STATUS, ÉTAT), the state itself always as "N  WORD".
  const auto blank = [](char c) { return c == ' ' || c == '\t'; };
  std::optional<ServiceState> state;
  for_each_line(output, [&](std::string_view line) {
    const std::size_t colon = line.find(':');
    if (state || colon == std::string_view::npos) return;
    // Names are untranslated, and a service may be named like a state.
    const std::string label = platform::ascii_upper(
        platform::trim_unicode_whitespace(platform::utf8_lossy(line.substr(0, colon))));
    if (label == "SERVICE_NAME" || label == "DISPLAY_NAME") return;
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && blank(value.front())) value.remove_prefix(1);
    while (!value.empty() && blank(value.back())) value.remove_suffix(1);
    if (value.size() < 3 || !blank(value[1])) return;
    std::string_view word = value.substr(1);
    while (!word.empty() && blank(word.front())) word.remove_prefix(1);
    word = word.substr(0, std::min(word.find(' '), word.find('\t')));
    const std::string upper = platform::ascii_upper(word);
    // A state word makes it the state line; its code says the state.
    const auto known = [&](auto same) {
      return std::find_if(std::begin(STATE_LINES), std::end(STATE_LINES), same);
    };
    const auto by_word = known([&](const StateLine& line) { return line.word == upper; });
    const auto by_code = known([&](const StateLine& line) { return line.code == value[0]; });
    if (by_word != std::end(STATE_LINES) && by_code != std::end(STATE_LINES))
      state = by_code->state;
  });
  return state.value_or(ServiceState::other);
}

std::string_view service_state_word(ServiceState state) {
  if (state == ServiceState::missing) return "missing";
  // The codes 5-7 all stand for `other`.
  for (const StateLine& known : STATE_LINES) {
    if (known.state == state && state != ServiceState::other) return known.word;
  }
  return "other";
}

std::expected<ServiceState, AppError> tunnel_service_state(std::string_view tunnel_name) {
  const std::filesystem::path sc("sc.exe");
  const std::vector<std::string> arguments{"query", tunnel_service_name(tunnel_name)};
  // sc.exe writes its console's code page only, its errors included.
  auto query = run_program(sc, arguments, ProgramText::console);
  if (!query) return std::unexpected(std::move(query.error()));
  if (platform::exit_code_is(query->exit_code, SERVICE_DOES_NOT_EXIST))
    return ServiceState::missing;
  // sc.exe writes its error, translated, on its standard output.
  if (auto failed = program_result(sc, arguments, *query); !failed)
    return std::unexpected(std::move(failed.error()));
  return query_output_state(query->standard_output);
}

std::string manager_log_excerpt(std::string_view log) {
  std::size_t characters = 0;
  for (std::size_t start = log.size(); start > 0; --start) {
    if ((static_cast<std::uint8_t>(log[start - 1]) & 0xC0) == 0x80) continue;
    if (++characters == LOG_EXCERPT_LIMIT) {
      if (start == 1) break;
      return std::string(TRUNCATED_MARKER) + std::string(log.substr(start - 1));
    }
  }
  return std::string(log);
}

std::optional<std::string> tunnel_log_lines(std::string_view log, std::string_view tunnel_name) {
  const std::string own = "[" + std::string(tunnel_name) + "] ";
  const auto belongs = [&](std::string_view line) {
    for (const std::string_view tag : {std::string_view("[TUN] "), std::string_view("[MGR] ")}) {
      const std::size_t at = line.find(tag);
      if (at == std::string_view::npos) continue;
      const std::string_view rest = line.substr(at + tag.size());
      if (rest.starts_with(own)) return true;
      if (tag == "[TUN] " && !rest.starts_with('[')) return true;
    }
    return false;
  };
  std::vector<std::string_view> lines;
  for_each_line(log, [&](std::string_view line) {
    if (belongs(line)) lines.push_back(line);
  });
  if (lines.empty()) return std::nullopt;
  std::string out;
  for (std::size_t i = lines.size() > TUNNEL_LOG_LINES ? lines.size() - TUNNEL_LOG_LINES : 0;
       i < lines.size(); ++i) {
    if (!out.empty()) out += '\n';
    out += lines[i];
  }
  return out;
}

}  // namespace qn
