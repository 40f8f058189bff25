/*
 * Checks the text parsers the WireGuard runner applies to tool output: the peer figures from a
 * show listing, the service state from a service query, the tail of the manager log, one tunnel's
 * log lines, and the exit code printed by the elevated retry. Each test feeds literal output in
 * the shapes these tools print, with CRLF line ends, translated labels and garbled bytes. It then
 * pins the value or state that comes back. Several cases guard against reading text outside the
 * line that matters, such as a service name that holds a state word.
 */
#include <gtest/gtest.h>

#include "wireguard/program_runner.hpp"
#include "wireguard/tunnel_status.hpp"

namespace qn {
namespace {

// Values come from the last "peer:" block. Peer two's endpoint is trimmed of its blanks, and its
// empty "latest handshake:" gives an empty string rather than a missing value. The raw text is
// kept unchanged alongside.
TEST(ParseShowOutput, TakesTrimmedValuesOfTheLastPeer) {
  const std::string output =
      "interface: tokyo-1\r\n"
      "  public key: abc\r\n"
      "\r\n"
      "peer: one\r\n"
      "  endpoint: 203.0.113.1:51820\r\n"
      "  latest handshake: 5 seconds ago\r\n"
      "  transfer: 1 KiB received, 2 KiB sent\r\n"
      "\r\n"
      "peer: two\r\n"
      "  endpoint:   203.0.113.2:51820  \r\n"
      "  latest handshake:\r\n"
      "  transfer: 3 KiB received, 4 KiB sent";
  const TunnelStats stats = parse_show_output(output);
  EXPECT_EQ(stats.endpoint, "203.0.113.2:51820");
  EXPECT_EQ(stats.latest_handshake, "");
  EXPECT_EQ(stats.transfer, "3 KiB received, 4 KiB sent");
  EXPECT_EQ(stats.raw_show_output, output);
}

// Peer three has a handshake but no endpoint or transfer, so those two stay null instead of being
// taken from peer one or two.
TEST(ParseShowOutput, FiguresNeverMixPeers) {
  // wg lists a peer without handshake and traffic without those lines.
  const TunnelStats stats = parse_show_output(
      "interface: t\n\npeer: one\n  endpoint: 203.0.113.1:51820\n  latest handshake: 1 second "
      "ago\n  transfer: 1 KiB received, 2 KiB sent\n\npeer: two\n  endpoint: 203.0.113.2:51820\n"
      "  allowed ips: 10.0.0.0/24\n\npeer: three\n  allowed ips: 10.9.0.0/24\n  latest "
      "handshake: 2 minutes ago\n");
  EXPECT_EQ(stats.endpoint, std::nullopt);
  EXPECT_EQ(stats.latest_handshake, "2 minutes ago");
  EXPECT_EQ(stats.transfer, std::nullopt);
}

// "Endpoint" with a capital E does not match the "endpoint:" prefix, and an unknown prefix such as
// "allowed ips:" sets nothing, so all three figures stay null.
TEST(ParseShowOutput, PrefixesAreCaseSensitiveAndMissingOnesStayNull) {
  const TunnelStats stats = parse_show_output("  Endpoint: 1.2.3.4\nallowed ips: ::/0");
  EXPECT_EQ(stats.endpoint, std::nullopt);
  EXPECT_EQ(stats.latest_handshake, std::nullopt);
  EXPECT_EQ(stats.transfer, std::nullopt);
  EXPECT_EQ(stats.raw_show_output, "  Endpoint: 1.2.3.4\nallowed ips: ::/0");
}

// The state comes from the STATE line alone. A service named "running" or "state_running" that is
// stopped still reads as stopped, and a bare RUNNING on a line of its own is ignored. The state
// word matches in any letter case.
TEST(QueryOutputState, OnlyTheStateLineCounts) {
  const auto running = [](const std::string& output) {
    return query_output_state(output) == ServiceState::running;
  };
  const auto query = [](std::string_view service, std::string_view state) {
    return "\r\nSERVICE_NAME: " + std::string(service) +
           "\r\n        TYPE               : 10  WIN32_OWN_PROCESS  \r\n"
           "        STATE              : " +
           std::string(state) + "\r\n        WIN32_EXIT_CODE    : 0  (0x0)\r\n";
  };
  EXPECT_TRUE(running(query("WireGuardTunnel$tokyo", "4  RUNNING")));
  EXPECT_TRUE(running(query("WireGuardTunnel$tokyo", "4  running")));
  EXPECT_FALSE(running(query("WireGuardTunnel$tokyo", "1  STOPPED")));
  // A stopped tunnel whose name holds both words is still stopped.
  EXPECT_FALSE(running(query("WireGuardTunnel$running", "1  STOPPED")));
  EXPECT_FALSE(running(query("WireGuardTunnel$state_running", "1  STOPPED")));
  EXPECT_TRUE(running(query("WireGuardTunnel$state_running", "4  RUNNING")));
  EXPECT_FALSE(running(""));
  EXPECT_FALSE(running("STATE: STOPPED\nRUNNING\n"));

  // Each pending state maps to its own value, while PAUSED and text without any state line both
  // give other.
  const std::pair<std::string, ServiceState> states[] = {
      {query("WireGuardTunnel$running", "2  START_PENDING"), ServiceState::start_pending},
      {query("WireGuardTunnel$stopped", "3  STOP_PENDING"), ServiceState::stop_pending},
      {query("WireGuardTunnel$x", "1  STOPPED"), ServiceState::stopped},
      {query("WireGuardTunnel$x", "7  PAUSED"), ServiceState::other},
      {"no state here", ServiceState::other},
  };
  // The whole output is streamed on failure, since the pair has no name of its own.
  for (const auto& [output, state] : states) EXPECT_EQ(query_output_state(output), state) << output;
}

// sc.exe as Windows prints it in other display languages: the labels translated
// (Chinese as GBK bytes in code page 936), the state words English.
TEST(QueryOutputState, TheCodeOfTheStateLineWhateverItsLabel) {
  // The state line is found by its shape, not its label, so any language or byte encoding works.
  // The value must be a single digit, then blanks or a tab, then a state word standing alone. The
  // digit decides: "1  RUNNING" is stopped, while 7, 8, "14" and "RUNNINGX" give other. TYPE's
  // two-digit "10" is therefore never mistaken for a state, and the SERVICE_NAME line is skipped
  // even when the name looks like a state.
  const auto query = [](std::string_view service, std::string_view type_label,
                        std::string_view state_label, std::string_view state) {
    return "\r\nSERVICE_NAME: " + std::string(service) + "\r\n        " + std::string(type_label) +
           " : 10  WIN32_OWN_PROCESS  \r\n        " + std::string(state_label) + " : " +
           std::string(state) +
           "\r\n                                (STOPPABLE, NOT_PAUSABLE, ACCEPTS_SHUTDOWN)"
           "\r\n        WIN32_EXIT_CODE    : 0  (0x0)\r\n        CHECKPOINT         : 0x0\r\n";
  };
  const std::string type_zh = "\xc0\xe0\xd0\xcd             ";   // 类型 in GBK
  const std::string state_zh = "\xd7\xb4\xcc\xac             ";  // 状态 in GBK
  // Each case carries a name that is streamed on failure, since the garbled labels would not show
  // which language failed.
  const struct {
    const char* name;
    std::string output;
    ServiceState state;
  } cases[] = {
      {"English",
       query("WireGuardTunnel$tokyo", "TYPE              ", "STATE             ", "4  RUNNING"),
       ServiceState::running},
      {"Chinese in GBK", query("WireGuardTunnel$tokyo", type_zh, state_zh, "2  START_PENDING"),
       ServiceState::start_pending},
      {"Chinese decoded", query("WireGuardTunnel$tokyo", "类型", "状态", "1  STOPPED"),
       ServiceState::stopped},
      {"German",
       query("WireGuardTunnel$tokyo", "TYP               ", "STATUS            ", "4  RUNNING"),
       ServiceState::running},
      {"French", query("WireGuardTunnel$tokyo", "TYPE", "\xc9TAT", "3  STOP_PENDING"),
       ServiceState::stop_pending},
      {"garbled label",
       query("WireGuardTunnel$tokyo", "\xff\xfe?", "\x81\x30\xef\xbf\xbd", "1  STOPPED"),
       ServiceState::stopped},
      {"lower-case word, tab", query("WireGuardTunnel$tokyo", "TYPE", "STATE", "4\trunning"),
       ServiceState::running},
      {"service named like a state", query("4  RUNNING", type_zh, state_zh, "1  STOPPED"),
       ServiceState::stopped},
      {"only the name says running", "SERVICE_NAME: 4  RUNNING\r\n", ServiceState::other},
      {"LF line ends", "SERVICE_NAME: x\n        STATUS : 4  RUNNING\n", ServiceState::running},
      {"code and word disagree: the code counts", query("x", "TYPE", "STATE", "1  RUNNING"),
       ServiceState::stopped},
      {"paused", query("x", "TYPE", "STATE", "7  PAUSED"), ServiceState::other},
      {"code out of range", query("x", "TYPE", "STATE", "8  RUNNING"), ServiceState::other},
      {"no state word", query("x", "TYPE", "STATE", "4  RUNNINGX"), ServiceState::other},
      {"two-digit code", query("x", "TYPE", "STATE", "14  RUNNING"), ServiceState::other},
      {"no state line", "[SC] EnumQueryServicesStatus:OpenService FAILED 1060:\r\n",
       ServiceState::other},
  };
  for (const auto& c : cases) EXPECT_EQ(query_output_state(c.output), c.state) << c.name;
}

// Text of up to 12,000 characters comes back unchanged. Longer text keeps its last 12,000
// characters behind the 18-byte marker "...<truncated>...\n". So 12,001 bytes of 'a' give 18 +
// 12,000 = 12,018 bytes.
TEST(ManagerLogExcerpt, KeepsTheLastTwelveThousandCharacters) {
  const std::string exact(12000, 'a');
  EXPECT_EQ(manager_log_excerpt(exact), exact);
  EXPECT_EQ(manager_log_excerpt("old\n" + exact), "...<truncated>...\n" + exact);
  EXPECT_EQ(manager_log_excerpt(exact + "b").size(), 12018u);

  // Characters, not bytes: a three-byte character is never split.
  std::string wide;
  // "x" plus 12,001 three-byte characters is two characters over the limit, so the "x" and the
  // first 日 are dropped. The remaining 12,000 characters, wide.substr(3), are kept whole.
  for (int i = 0; i < 12001; ++i) wide += "日";
  EXPECT_EQ(manager_log_excerpt("x" + wide), "...<truncated>...\n" + wide.substr(3));
  // 12,000 three-byte characters are 36,000 bytes yet pass unchanged, because the limit counts
  // characters.
  EXPECT_EQ(manager_log_excerpt(wide.substr(3)), wide.substr(3));
}

// Kept lines carry this tunnel's bracketed name exactly, or are [TUN] lines with no tunnel tag.
// The untagged [MGR] line, "[other]" and the longer "[qn-hk-01-b]" are dropped. Kept lines are
// joined with "\n", without their CR and without a final newline.
TEST(TunnelLogLines, TheTunnelsOwnAndUntaggedServiceLinesFromTheEnd) {
  std::string log =
      "2026-01-01 00:00:00.000000: [MGR] Starting WireGuard/0.5.3\r\n"
      "2026-01-01 00:00:01.000000: [TUN] [qn-hk-01] Startup complete\r\n"
      "2026-01-01 00:00:02.000000: [TUN] [other] Startup complete\r\n"
      "2026-01-01 00:00:03.000000: [MGR] [qn-hk-01] Tunnel service tracker finished\r\n"
      "2026-01-01 00:00:04.000000: [TUN] [qn-hk-01-b] Startup complete\r\n"
      "2026-01-01 00:00:05.000000: [TUN] Unable to load configuration from path: Key must have a "
      "value: \"AllowedIPs =\"\r\n"
      "2026-01-01 00:00:05.000100: [TUN] Shutting down";
  EXPECT_EQ(tunnel_log_lines(log, "qn-hk-01"),
            "2026-01-01 00:00:01.000000: [TUN] [qn-hk-01] Startup complete\n"
            "2026-01-01 00:00:03.000000: [MGR] [qn-hk-01] Tunnel service tracker finished\n"
            "2026-01-01 00:00:05.000000: [TUN] Unable to load configuration from path: Key must "
            "have a value: \"AllowedIPs =\"\n"
            "2026-01-01 00:00:05.000100: [TUN] Shutting down");
  // When no line qualifies, the result is nullopt rather than an empty string.
  EXPECT_EQ(tunnel_log_lines("2026-01-01 00:00:00.000000: [MGR] Starting\n", "t"), std::nullopt);

  // Only the most recent ten.
  std::string many;
  for (int i = 0; i < 25; ++i) many += "[TUN] [t] line " + std::to_string(i) + "\n";
  const auto last = tunnel_log_lines(many, "t");
  ASSERT_TRUE(last);
  EXPECT_TRUE(last->starts_with("[TUN] [t] line 15\n")) << *last;
  EXPECT_TRUE(last->ends_with("[TUN] [t] line 24")) << *last;
}

// The result is the first line that, once trimmed, is a whole number within the 32-bit int range;
// -1 means there is none. "+7" gives 7, so a leading plus is accepted. A lone sign, letters or an
// inner blank, 4294967296 and 2147483648 are all skipped, while -2147483648 fits.
TEST(ParseElevatedExitCode, FirstWholeThirtyTwoBitNumber) {
  const std::pair<std::string, int> cases[] = {
      {"0", 0},
      {"5", 5},
      {"", -1},
      {"+\n3", 3},
      {"4294967296\r\n3", 3},
      {"2147483648\n-2147483648", -2147483648},
      {"  \r\n  +7 \r\n8", 7},
      {"12abc\n1 2\n", -1},
      {"-", -1},
  };
  for (const auto& [output, expected] : cases) {
    EXPECT_EQ(parse_elevated_exit_code(output), expected) << output;
  }
}

}  // namespace
}  // namespace qn
