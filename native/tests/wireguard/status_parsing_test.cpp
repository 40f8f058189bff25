#include <gtest/gtest.h>

#include "wireguard/program_runner.hpp"
#include "wireguard/tunnel_status.hpp"

namespace qn {
namespace {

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

TEST(ParseShowOutput, PrefixesAreCaseSensitiveAndMissingOnesStayNull) {
  const TunnelStats stats = parse_show_output("  Endpoint: 1.2.3.4\nallowed ips: ::/0");
  EXPECT_EQ(stats.endpoint, std::nullopt);
  EXPECT_EQ(stats.latest_handshake, std::nullopt);
  EXPECT_EQ(stats.transfer, std::nullopt);
  EXPECT_EQ(stats.raw_show_output, "  Endpoint: 1.2.3.4\nallowed ips: ::/0");
}

TEST(QueryOutputSaysRunning, OnlyTheStateLineCounts) {
  const auto query = [](std::string_view service, std::string_view state) {
    return "\r\nSERVICE_NAME: " + std::string(service) +
           "\r\n        TYPE               : 10  WIN32_OWN_PROCESS  \r\n"
           "        STATE              : " +
           std::string(state) + "\r\n        WIN32_EXIT_CODE    : 0  (0x0)\r\n";
  };
  EXPECT_TRUE(query_output_says_running(query("WireGuardTunnel$tokyo", "4  RUNNING")));
  EXPECT_TRUE(query_output_says_running(query("WireGuardTunnel$tokyo", "4  running")));
  EXPECT_FALSE(query_output_says_running(query("WireGuardTunnel$tokyo", "1  STOPPED")));
  // A stopped tunnel whose name holds both words is still stopped.
  EXPECT_FALSE(query_output_says_running(query("WireGuardTunnel$running", "1  STOPPED")));
  EXPECT_FALSE(query_output_says_running(query("WireGuardTunnel$state_running", "1  STOPPED")));
  EXPECT_TRUE(query_output_says_running(query("WireGuardTunnel$state_running", "4  RUNNING")));
  EXPECT_FALSE(query_output_says_running(""));
  // However the state is separated from its word, the STATE line decides.
  EXPECT_TRUE(query_output_says_running("SERVICE_NAME: WireGuardTunnel$tokyo\nSTATE RUNNING\n"));
  EXPECT_TRUE(query_output_says_running("state=running"));
  EXPECT_FALSE(query_output_says_running("STATE: STOPPED\nRUNNING\n"));
}

TEST(ManagerLogExcerpt, CutsAtTwelveThousandCharacters) {
  const std::string exact(12000, 'a');
  EXPECT_EQ(manager_log_excerpt(exact), exact);
  EXPECT_EQ(manager_log_excerpt(exact + "b"), exact + "\n...<truncated>...");

  // Characters, not bytes: a three-byte character is never split.
  std::string wide;
  for (int i = 0; i < 12001; ++i) wide += "日";
  const std::string cut = manager_log_excerpt(wide);
  EXPECT_EQ(cut, wide.substr(0, 12000 * 3) + "\n...<truncated>...");
  EXPECT_EQ(manager_log_excerpt(wide.substr(0, 12000 * 3)), wide.substr(0, 12000 * 3));
}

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
