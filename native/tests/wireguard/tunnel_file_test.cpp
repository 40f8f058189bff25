#include "wireguard/tunnel_file.hpp"

#include <gtest/gtest.h>

namespace qn {
namespace {

TEST(SanitizeTunnelName, Table) {
  const std::pair<std::string, std::string> cases[] = {
      {"Tokyo 1", "tokyo-1"},
      {"JP_Node.01", "jp_node-01"},
      {"a--b", "a--b"},
      {"-_-", "_"},
      {"  Osaka  ", "osaka"},
      {"Zürich", "z-rich"},
      {"Über", "ber"},
      {"", "qn-default"},
      {"---", "qn-default"},
      {"东京", "qn-default"},
      {"東京 Node", "node"},
      {"tab\there", "tab-here"},
      {"..\\..\\evil", "evil"},
      {"line\nbreak", "line-break"},
      {std::string("bad\xff", 4), "bad"},
  };
  for (const auto& [input, expected] : cases) {
    const std::string name = sanitize_tunnel_name(input);
    EXPECT_EQ(name, expected) << input;
    EXPECT_EQ(sanitize_tunnel_name(name), name) << "not idempotent for " << input;
  }
}

TEST(SanitizeTunnelName, FilterKeepsOneCharacterPerCharacter) {
  EXPECT_EQ(filter_tunnel_name_chars("Zürich-東"), "Z-rich--");
}

TEST(TunnelNameForRequest, FallbackOnlyWithoutTunnelName) {
  const auto request = [](std::string node, std::optional<std::string> name) {
    ConnectTunnelRequest r;
    r.node_id = std::move(node);
    r.tunnel_name = std::move(name);
    return r;
  };
  EXPECT_EQ(tunnel_name_for_request(request("jp-1", std::nullopt)), "qn-jp-1");
  EXPECT_EQ(tunnel_name_for_request(request("JP 1", std::nullopt)), "qn-jp-1");
  EXPECT_EQ(tunnel_name_for_request(request("", std::nullopt)), "qn");
  EXPECT_EQ(tunnel_name_for_request(request("jp-1", "")), "qn-default");
  EXPECT_EQ(tunnel_name_for_request(request("jp-1", "Tokyo 1")), "tokyo-1");
}

TEST(TunnelFilePath, UnderTunnelsFolder) {
  EXPECT_EQ(tunnel_file_path("/data/VOVED/wireguard", "tokyo-1"),
            std::filesystem::path("/data/VOVED/wireguard/tunnels/tokyo-1.conf"));
}

TunnelMaterial full_material() {
  TunnelMaterial m;
  m.endpoint = "203.0.113.7:51820";
  m.interface_config.private_key = "cHJpdmF0ZS1rZXktb2YtdGhlLWRldmljZS0wMDAwMDA=";
  m.interface_config.addresses = {"10.7.0.2/32", "fd00::2/128"};
  m.interface_config.dns_servers = {"1.1.1.1", "8.8.8.8"};
  m.interface_config.mtu = 1420;
  m.interface_config.listen_port = 0;
  PeerConfig first;
  first.public_key = "peer-one";
  first.allowed_ips = {"0.0.0.0/0", "::/0"};
  first.persistent_keepalive = 25;
  PeerConfig second;
  second.public_key = "peer-two";
  second.preshared_key = "";
  second.endpoint = "";
  m.peers = {first, second};
  return m;
}

TEST(RenderTunnelFile, AllLinesByteForByte) {
  EXPECT_EQ(render_tunnel_file(full_material()),
            "[Interface]\n"
            "PrivateKey = cHJpdmF0ZS1rZXktb2YtdGhlLWRldmljZS0wMDAwMDA=\n"
            "Address = 10.7.0.2/32, fd00::2/128\n"
            "DNS = 1.1.1.1, 8.8.8.8\n"
            "MTU = 1420\n"
            "ListenPort = 0\n"
            "\n"
            "[Peer]\n"
            "PublicKey = peer-one\n"
            "AllowedIPs = 0.0.0.0/0, ::/0\n"
            "Endpoint = 203.0.113.7:51820\n"
            "PersistentKeepalive = 25\n"
            "\n"
            "[Peer]\n"
            "PublicKey = peer-two\n"
            "AllowedIPs = \n"
            "PresharedKey = \n"
            "Endpoint = \n");
}

TEST(RenderTunnelFile, MinimalInterfaceWithoutPeers) {
  TunnelMaterial m;
  m.endpoint = "e";
  m.interface_config.private_key = "k";
  EXPECT_EQ(render_tunnel_file(m), "[Interface]\nPrivateKey = k\nAddress = \n");
}

TEST(ValidateTunnelMaterial, AcceptsOrdinaryMaterial) {
  EXPECT_TRUE(validate_tunnel_material(full_material()));
  TunnelMaterial m = full_material();
  m.peers[0].endpoint = "vpn.example:51820";
  m.interface_config.addresses = {"10.0.0.1/32 # 东京"};
  EXPECT_TRUE(validate_tunnel_material(m));
}

TEST(ValidateTunnelMaterial, RejectsControlCharactersNamingTheMember) {
  struct Case {
    void (*change)(TunnelMaterial&);
    std::string member;
  };
  const Case cases[] = {
      {[](TunnelMaterial& m) { m.interface_config.private_key += "\nPostUp = calc.exe"; },
       "interface.privateKey"},
      {[](TunnelMaterial& m) { m.interface_config.addresses[1] = "fd00::2\r"; },
       "interface.addresses[1]"},
      {[](TunnelMaterial& m) { m.interface_config.dns_servers[0] = "1.1.1.1\t"; },
       "interface.dnsServers[0]"},
      {[](TunnelMaterial& m) { m.peers[1].public_key = "a\x7f"; }, "peers[1].publicKey"},
      {[](TunnelMaterial& m) { m.peers[1].preshared_key = std::string("a\0b", 3); },
       "peers[1].presharedKey"},
      {[](TunnelMaterial& m) { m.peers[0].allowed_ips[1] = "::/0\n[Peer]"; },
       "peers[0].allowedIps[1]"},
      {[](TunnelMaterial& m) { m.peers[1].endpoint = "x\xc2\x85y"; }, "peers[1].endpoint"},
      {[](TunnelMaterial& m) { m.endpoint = "host\n"; }, "endpoint"},
  };
  for (const auto& c : cases) {
    TunnelMaterial m = full_material();
    c.change(m);
    auto result = validate_tunnel_material(m);
    ASSERT_FALSE(result) << c.member;
    EXPECT_EQ(result.error().code, "tunnel_material_invalid");
    EXPECT_EQ(result.error().details, c.member);
    EXPECT_FALSE(result.error().retryable);
    EXPECT_EQ(result.error().message.find(m.interface_config.private_key), std::string::npos);
  }
}

}  // namespace
}  // namespace qn
