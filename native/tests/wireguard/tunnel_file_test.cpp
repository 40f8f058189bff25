/*
 * Pins how a tunnel gets its name, its file path and its configuration text, and which material is
 * refused before it is written. sanitize_tunnel_name and tunnel_name_for_request turn user or node
 * names into short, safe file names. render_tunnel_file lays the material out as an INI-style
 * file. validate_tunnel_material refuses any member that would add lines to that file or that
 * WireGuard would not read, and names that member in the error details. full_material builds the
 * one valid two-peer material that each rendering and validation case starts from and changes.
 */
#include "wireguard/tunnel_file.hpp"

#include <gtest/gtest.h>

namespace qn {
namespace {

// Letters are lower-cased, '_' and ASCII alphanumerics are kept, and every other character becomes
// '-'. Leading and trailing '-' are then trimmed, so "  Osaka  " gives "osaka". The name is cut to
// 32 characters and trimmed again: 31 'b' plus "-c" ends on '-', which goes, leaving 31 'b'. An
// empty result becomes "qn-default". con, nul, comN and lptN for N from 1 to 9 get "qn-" in any
// letter case, while com0, com10, console and con-1 do not.
TEST(SanitizeTunnelName, Table) {
  // At 40 characters this name is over the 32-character cut.
  const std::string long_name(40, 'a');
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
      // WireGuard for Windows takes at most 32 characters and no device names.
      {long_name, std::string(32, 'a')},
      {std::string(31, 'b') + "-c", std::string(31, 'b')},
      {std::string(32, 'd'), std::string(32, 'd')},
      {"Ab " + std::string(29, 'x') + " tail", "ab-" + std::string(29, 'x')},
      {"con", "qn-con"},
      {"CON", "qn-con"},
      {" Nul ", "qn-nul"},
      {"com1", "qn-com1"},
      {"LPT9", "qn-lpt9"},
      {"com0", "com0"},
      {"com10", "com10"},
      {"console", "console"},
      {"con-1", "con-1"},
      {"qn-con", "qn-con"},
  };
  // Every result must also come back unchanged when sanitised again and be at most 32 bytes long.
  for (const auto& [input, expected] : cases) {
    const std::string name = sanitize_tunnel_name(input);
    EXPECT_EQ(name, expected) << input;
    EXPECT_EQ(sanitize_tunnel_name(name), name) << "not idempotent for " << input;
    EXPECT_LE(name.size(), 32u) << input;
  }
}

// Filtering alone keeps letter case and trims nothing. Each disallowed character, the two-byte ü
// and the three-byte 東 alike, becomes one '-', so 8 characters give 8.
TEST(SanitizeTunnelName, FilterKeepsOneCharacterPerCharacter) {
  EXPECT_EQ(filter_tunnel_name_chars("Zürich-東"), "Z-rich--");
}

// Without a tunnel name, the node id is sanitised behind "qn-": "JP 1" gives "qn-jp-1", and an
// empty id gives just "qn". A given tunnel name is sanitised alone, even when empty, so "" falls
// back to "qn-default" and "Tokyo 1" gets no prefix.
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

// The file takes the tunnel name plus ".conf", inside a tunnels folder under the given directory.
TEST(TunnelFilePath, UnderTunnelsFolder) {
  EXPECT_EQ(tunnel_file_path("/data/VOVED/wireguard", "tokyo-1"),
            std::filesystem::path("/data/VOVED/wireguard/tunnels/tokyo-1.conf"));
}

// Fixed keys of 44 characters, the base64 length of 32 bytes, which the validator requires. Their
// values matter to no test.
constexpr std::string_view DEVICE_KEY = "JjpNvkFIj7hyFLADIznbufDI2hTBbfzxMIS/PCVS7KU=";
constexpr std::string_view PEER_ONE_KEY = "jyQ/ZmS3QfKwCNHdEa6HZzzqZmtX0Io52qkfsGF7fEU=";
constexpr std::string_view PEER_TWO_KEY = "aJITDNOz/rUQk9WC7pe81dygt8U7YKFe04irSWpCA4s=";
constexpr std::string_view PRESHARED = "Iz7fpYyEhHcS6RFXJTOQfcRnccKvAizqB2a0ItRPMeU=";

// The first peer has no endpoint or preshared key of its own but has a keepalive. The second has
// both an endpoint and a preshared key but no keepalive. Together they cover each optional peer
// line in both states.
TunnelMaterial full_material() {
  TunnelMaterial m;
  m.endpoint = "203.0.113.7:51820";
  m.interface_config.private_key = std::string(DEVICE_KEY);
  m.interface_config.addresses = {"10.7.0.2/32", "fd00::2/128"};
  m.interface_config.dns_servers = {"1.1.1.1", "8.8.8.8"};
  m.interface_config.mtu = 1420;
  m.interface_config.listen_port = 0;
  PeerConfig first;
  first.public_key = std::string(PEER_ONE_KEY);
  first.allowed_ips = {"0.0.0.0/0", "::/0"};
  first.persistent_keepalive = 25;
  PeerConfig second;
  second.public_key = std::string(PEER_TWO_KEY);
  second.preshared_key = std::string(PRESHARED);
  second.allowed_ips = {"10.7.0.0/24"};
  second.endpoint = "[2001:db8::1]:51820";
  m.peers = {first, second};
  return m;
}

// Interface lines come in a fixed order, lists are joined with ", ", and each peer follows a blank
// line. A peer's lines run PublicKey, AllowedIPs, PresharedKey, Endpoint, then
// PersistentKeepalive, each written only when set. The first peer gets the material's endpoint
// because it has none of its own. ListenPort 0 is written.
TEST(RenderTunnelFile, AllLinesByteForByte) {
  EXPECT_EQ(render_tunnel_file(full_material()),
            "[Interface]\n"
            "PrivateKey = " +
                std::string(DEVICE_KEY) +
                "\n"
                "Address = 10.7.0.2/32, fd00::2/128\n"
                "DNS = 1.1.1.1, 8.8.8.8\n"
                "MTU = 1420\n"
                "ListenPort = 0\n"
                "\n"
                "[Peer]\n"
                "PublicKey = " +
                std::string(PEER_ONE_KEY) +
                "\n"
                "AllowedIPs = 0.0.0.0/0, ::/0\n"
                "Endpoint = 203.0.113.7:51820\n"
                "PersistentKeepalive = 25\n"
                "\n"
                "[Peer]\n"
                "PublicKey = " +
                std::string(PEER_TWO_KEY) +
                "\n"
                "AllowedIPs = 10.7.0.0/24\n"
                "PresharedKey = " +
                std::string(PRESHARED) +
                "\n"
                "Endpoint = [2001:db8::1]:51820\n");
}

// The Address line is written even with no addresses. The material's endpoint appears nowhere
// because no peer uses it.
TEST(RenderTunnelFile, MinimalInterfaceWithoutPeers) {
  TunnelMaterial m;
  m.endpoint = "e";
  m.interface_config.private_key = "k";
  EXPECT_EQ(render_tunnel_file(m), "[Interface]\nPrivateKey = k\nAddress = \n");
}

// An MTU of 0 and an empty or blank preshared key give no line at all, unlike ListenPort 0. Every
// text, list items included, is trimmed of blanks, tabs, CR, LF and the no-break space before it
// is written.
TEST(RenderTunnelFile, WireGuardsAbsentValuesGiveNoLineAndTextsAreTrimmed) {
  TunnelMaterial m = full_material();
  m.interface_config.mtu = 0;
  m.interface_config.private_key = std::string(DEVICE_KEY) + "\n";
  m.interface_config.addresses = {" 10.7.0.2/32", "fd00::2/128\r\n"};
  m.interface_config.dns_servers = {"\t1.1.1.1 ", "\u00A08.8.8.8"};
  m.peers[0].public_key = " " + std::string(PEER_ONE_KEY) + "\t";
  m.peers[0].allowed_ips = {"0.0.0.0/0 ", " ::/0"};
  m.peers[0].preshared_key = "";
  m.peers[1].preshared_key = " \r\n";
  m.peers[1].endpoint = " [2001:db8::1]:51820\n";
  const std::string file = render_tunnel_file(m);
  EXPECT_EQ(file.find("MTU"), std::string::npos);
  EXPECT_EQ(file.find("PresharedKey"), std::string::npos);
  EXPECT_NE(file.find("PrivateKey = " + std::string(DEVICE_KEY) + "\nAddress"), std::string::npos);
  EXPECT_NE(file.find("\nAddress = 10.7.0.2/32, fd00::2/128\nDNS = 1.1.1.1, 8.8.8.8\n"),
            std::string::npos);
  EXPECT_NE(
      file.find("PublicKey = " + std::string(PEER_ONE_KEY) + "\nAllowedIPs = 0.0.0.0/0, ::/0\n"),
      std::string::npos);
  EXPECT_NE(file.find("Endpoint = [2001:db8::1]:51820\n"), std::string::npos);
  // The padded texts are trimmed for validation too, so they pass. tunnel_secrets lists the
  // trimmed private key and leaves out the blank preshared keys.
  EXPECT_TRUE(validate_tunnel_material(m));
  EXPECT_EQ(tunnel_secrets(m), std::vector<std::string>{std::string(DEVICE_KEY)});
}

using Change = void (*)(TunnelMaterial&);

// Each lambda changes one member of a fresh full material, and every result must validate.
// Accepted are host names and bracketed IPv6 endpoints with a zone, port 65535, and an address
// without a prefix length. So are MTU 576 or unset, DNS names, no peers at all, and list items
// padded with tabs, CR or the ideographic space.
TEST(ValidateTunnelMaterial, AcceptsWhatWireGuardReads) {
  const Change cases[] = {
      [](TunnelMaterial&) {},
      [](TunnelMaterial& m) { m.peers[0].endpoint = "vpn.example-1.net:51820"; },
      [](TunnelMaterial& m) { m.peers[0].endpoint = "[fe80::1%eth0]:1"; },
      [](TunnelMaterial& m) { m.peers[0].endpoint = "198.51.100.1:65535"; },
      [](TunnelMaterial& m) { m.endpoint = "\n198.51.100.1:51820  "; },
      [](TunnelMaterial& m) {
        m.interface_config.addresses = {"10.0.0.1", "::ffff:10.0.0.1/128"};
      },
      [](TunnelMaterial& m) {
        m.peers[1].allowed_ips = {"0.0.0.0/0", "1:2:3:4:5:6:7::/64"};
      },
      [](TunnelMaterial& m) { m.interface_config.mtu = 576; },
      [](TunnelMaterial& m) { m.interface_config.mtu.reset(); },
      [](TunnelMaterial& m) {
        m.interface_config.dns_servers = {"10.0.0.1", "corp.example"};
      },
      [](TunnelMaterial& m) { m.peers.clear(); },
      // List items are read trimmed, as WireGuard splits its lists.
      [](TunnelMaterial& m) {
        m.interface_config.addresses = {" 10.0.0.2/32", "fd00::2\r"};
      },
      [](TunnelMaterial& m) {
        m.peers[0].allowed_ips = {"0.0.0.0/0\t", "\u3000::/0 "};
      },
      [](TunnelMaterial& m) {
        m.interface_config.dns_servers = {"1.1.1.1\t", " corp.example"};
      },
      [](TunnelMaterial& m) {
        m.peers[1].allowed_ips = {"10.0.0.0/0", "10.0.0.0/8", "::/100"};
      },
      // Every peer has its own endpoint: the material's is never written.
      [](TunnelMaterial& m) {
        m.peers[0].endpoint = "198.51.100.1:51820";
        // With both peers carrying their own endpoint, an empty material endpoint is accepted.
        m.endpoint = "";
      },
  };
  // The index is streamed on failure because the lambdas have no names.
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    TunnelMaterial m = full_material();
    cases[i](m);
    auto result = validate_tunnel_material(m);
    EXPECT_TRUE(result) << i << ": " << result.error().details.value_or("");
  }
}

// Every refusal has code tunnel_material_invalid, one fixed message and retryable false. Its
// details give the bad member as a path such as peers[1].publicKey, with the list index where an
// item is at fault.
TEST(ValidateTunnelMaterial, RefusesNamingTheMember) {
  struct Case {
    Change change;
    std::string member;
  };
  const Case cases[] = {
      // Texts that would add lines or settings to the file.
      {[](TunnelMaterial& m) { m.interface_config.private_key += "\nPostUp = calc.exe"; },
       "interface.privateKey"},
      {[](TunnelMaterial& m) { m.interface_config.addresses[1] = "fd00::2\r\nDNS = 6.6.6.6"; },
       "interface.addresses[1]"},
      {[](TunnelMaterial& m) { m.interface_config.dns_servers[0] = "1.1.1.1\tx"; },
       "interface.dnsServers[0]"},
      {[](TunnelMaterial& m) {
         // Trimming removes only the outer blanks, so the inner line feed still refuses the item.
         m.interface_config.dns_servers[1] = " 8.8.8.8\nPostUp = calc.exe ";
       },
       "interface.dnsServers[1]"},
      {[](TunnelMaterial& m) { m.peers[1].public_key += "\x7f"; }, "peers[1].publicKey"},
      {[](TunnelMaterial& m) { m.peers[1].preshared_key = std::string("a\0b", 3); },
       "peers[1].presharedKey"},
      {[](TunnelMaterial& m) { m.peers[0].allowed_ips[1] = "::/0\n[Peer]"; },
       "peers[0].allowedIps[1]"},
      {[](TunnelMaterial& m) { m.peers[1].endpoint = "x\xc2\x85y:1"; }, "peers[1].endpoint"},
      {[](TunnelMaterial& m) { m.endpoint = "host:1\nDNS = 6.6.6.6"; }, "endpoint"},
      // Keys: exactly 32 bytes of standard base64.
      {[](TunnelMaterial& m) { m.interface_config.private_key = ""; }, "interface.privateKey"},
      {[](TunnelMaterial& m) {
         // Two padding characters make this 31 bytes, one short of a key, so well-formed base64 is
         // still refused for its length.
         m.interface_config.private_key = "LXXVPrwbbBRYRpad+5qt6cdRA2KDCWWvNvJZT6ZyVM==";
       },
       "interface.privateKey"},  // 31 bytes
      {[](TunnelMaterial& m) {
         // A 64-digit hex text is refused because only the base64 form is read.
         m.peers[0].public_key = "2d711642b726b04401627ca9fbac32f5c8530fb1903cc4db02258717921a4881";
       },
       "peers[0].publicKey"},  // hex
      {[](TunnelMaterial& m) { m.peers[0].public_key[42] = 'V'; }, "peers[0].publicKey"},
      {[](TunnelMaterial& m) { m.peers[0].public_key[10] = '-'; }, "peers[0].publicKey"},
      {[](TunnelMaterial& m) { m.peers[1].preshared_key = "cHNr"; }, "peers[1].presharedKey"},
      // Addresses and allowed IPs.
      {[](TunnelMaterial& m) { m.interface_config.addresses.clear(); }, "interface.addresses"},
      {[](TunnelMaterial& m) { m.peers[1].allowed_ips.clear(); }, "peers[1].allowedIps"},
      {[](TunnelMaterial& m) { m.interface_config.addresses[0] = "10.0.0.1/33"; },
       "interface.addresses[0]"},
      {[](TunnelMaterial& m) { m.interface_config.addresses[1] = "fd00::2/129"; },
       "interface.addresses[1]"},
      {[](TunnelMaterial& m) { m.interface_config.addresses[0] = "10.0.0.256/32"; },
       "interface.addresses[0]"},
      {[](TunnelMaterial& m) { m.interface_config.addresses[0] = "10.0.0.1 # 东京"; },
       "interface.addresses[0]"},
      {[](TunnelMaterial& m) { m.peers[0].allowed_ips[0] = "0.0.0.0/"; }, "peers[0].allowedIps[0]"},
      // WireGuard refuses a prefix length with a leading zero.
      {[](TunnelMaterial& m) { m.interface_config.addresses[0] = " 10.0.0.0/024"; },
       "interface.addresses[0]"},
      {[](TunnelMaterial& m) { m.peers[0].allowed_ips[0] = "0.0.0.0/00"; },
       "peers[0].allowedIps[0]"},
      {[](TunnelMaterial& m) { m.peers[1].allowed_ips[0] = "10.7.0.0/08"; },
       "peers[1].allowedIps[0]"},
      {[](TunnelMaterial& m) { m.peers[0].allowed_ips[1] = "::/064"; }, "peers[0].allowedIps[1]"},
      {[](TunnelMaterial& m) { m.peers[0].allowed_ips[1] = "::/+64"; }, "peers[0].allowedIps[1]"},
      {[](TunnelMaterial& m) { m.peers[0].allowed_ips[0] = " , "; }, "peers[0].allowedIps[0]"},
      {[](TunnelMaterial& m) { m.peers[0].allowed_ips[1] = "1::2::3/64"; },
       "peers[0].allowedIps[1]"},
      {[](TunnelMaterial& m) { m.peers[0].allowed_ips[0] = "vpn.example/32"; },
       "peers[0].allowedIps[0]"},
      {[](TunnelMaterial& m) { m.interface_config.dns_servers[1] = " "; },
       "interface.dnsServers[1]"},
      // Endpoints: the peer's, else the material's.
      {[](TunnelMaterial& m) { m.endpoint = ""; }, "endpoint"},
      {[](TunnelMaterial& m) { m.endpoint = "203.0.113.7"; }, "endpoint"},
      {[](TunnelMaterial& m) { m.peers[1].endpoint = ""; }, "peers[1].endpoint"},
      {[](TunnelMaterial& m) { m.peers[1].endpoint = "2001:db8::1:51820"; }, "peers[1].endpoint"},
      {[](TunnelMaterial& m) { m.peers[1].endpoint = "[2001:db8::1]"; }, "peers[1].endpoint"},
      {[](TunnelMaterial& m) { m.peers[1].endpoint = "[10.0.0.1]:51820"; }, "peers[1].endpoint"},
      {[](TunnelMaterial& m) { m.peers[1].endpoint = "host:0"; }, "peers[1].endpoint"},
      {[](TunnelMaterial& m) { m.peers[1].endpoint = "host:65536"; }, "peers[1].endpoint"},
      {[](TunnelMaterial& m) { m.peers[1].endpoint = ":51820"; }, "peers[1].endpoint"},
      {[](TunnelMaterial& m) { m.peers[1].endpoint = "my host:51820"; }, "peers[1].endpoint"},
      // WireGuard's MTU is 576 or more; 0 means automatic.
      {[](TunnelMaterial& m) { m.interface_config.mtu = 1; }, "interface.mtu"},
      {[](TunnelMaterial& m) { m.interface_config.mtu = 575; }, "interface.mtu"},
  };
  // A fresh full material per case leaves exactly one bad member, which the details must name.
  for (const auto& c : cases) {
    TunnelMaterial m = full_material();
    c.change(m);
    auto result = validate_tunnel_material(m);
    ASSERT_FALSE(result) << c.member;
    EXPECT_EQ(result.error().code, "tunnel_material_invalid");
    EXPECT_EQ(result.error().details, c.member);
    EXPECT_FALSE(result.error().retryable);
    EXPECT_EQ(result.error().message,
              "The tunnel material from the service is not valid for WireGuard.");
  }
}

// Each accessor returns a reference, so the table below can resize and overwrite the list in
// place.
std::vector<std::string>& addresses(TunnelMaterial& m) {
  return m.interface_config.addresses;
}
std::vector<std::string>& second_peers_allowed_ips(TunnelMaterial& m) {
  return m.peers[1].allowed_ips;
}
std::vector<std::string>& dns_servers(TunnelMaterial& m) {
  return m.interface_config.dns_servers;
}

// WireGuard splits a list at every "," and ends a line at the first "#": an item holding either
// would be read as more items than one, or cut together with the items after it.
TEST(ValidateTunnelMaterial, RefusesListItemsWireGuardWouldSplitOrCut) {
  // The member names the second item, the one each case replaces, while the first stays valid.
  struct List {
    std::vector<std::string>& (*items)(TunnelMaterial&);
    std::string member;  // of the second item
  };
  const List lists[] = {
      {addresses, "interface.addresses[1]"},
      {second_peers_allowed_ips, "peers[1].allowedIps[1]"},
      {dns_servers, "interface.dnsServers[1]"},
  };
  // Resizing to two before setting index 1 puts every list in the same shape. The second peer's
  // single allowed IP gains a second slot, while the two-item lists just have their second item
  // overwritten.
  const auto with_second_item = [](const List& list, std::string_view item) {
    TunnelMaterial m = full_material();
    list.items(m).resize(2);
    list.items(m)[1] = std::string(item);
    return m;
  };
  // A comma or '#' anywhere is refused: inside, at either end, alone, or with blanks around it.
  const std::string_view items[] = {
      "10.7.0.9,10.7.0.10", "10.7.0.9, 10.7.0.10", "10.7.0.9,", ",10.7.0.9", ",",
      "10.7.0.9#tokyo",     "10.7.0.9 # 东京",     "#10.7.0.9", "#",
  };
  for (const List& list : lists) {
    // A padded plain address must first pass in each list, so the later refusals come from the
    // comma or '#' alone.
    const auto plain = validate_tunnel_material(with_second_item(list, " 10.7.0.9 "));
    EXPECT_TRUE(plain) << list.member << ": " << plain.error().details.value_or("");
    for (const std::string_view item : items) {
      const auto result = validate_tunnel_material(with_second_item(list, item));
      ASSERT_FALSE(result) << list.member << " " << item;
      // The whole error is compared, so code, message, retryable flag and details must all equal
      // the standard invalid-material error for that member.
      EXPECT_EQ(result.error(), errors::tunnel_material_invalid(list.member)) << item;
    }
  }
  // Names in the DNS list (search domains) alike.
  for (const std::string_view name : {"corp.example,evil.example", "corp.example#1"}) {
    const auto result = validate_tunnel_material(with_second_item(lists[2], name));
    ASSERT_FALSE(result) << name;
    EXPECT_EQ(result.error(), errors::tunnel_material_invalid("interface.dnsServers[1]")) << name;
  }
}

// An endpoint's line is cut at "#" alike; only an IPv6 zone could hold one. The peer's endpoint,
// else the material's, is named.
TEST(ValidateTunnelMaterial, RefusesAnEndpointWireGuardWouldCut) {
  // A '#' inside a bracketed zone, after the port or in a host name is refused alike. Each text is
  // tried first as the second peer's own endpoint, then, with that cleared, as the material's
  // endpoint, which the peer falls back to.
  for (const std::string_view endpoint :
       {"[fe80::1%eth0#x]:51820", "[fe80::1%#]:51820", "[fe80::1%eth0]:51820#", "vpn#1:51820"}) {
    TunnelMaterial m = full_material();
    m.peers[1].endpoint = std::string(endpoint);
    EXPECT_EQ(validate_tunnel_material(m),
              std::unexpected(errors::tunnel_material_invalid("peers[1].endpoint")))
        << endpoint;
    // Resetting, not emptying, makes the peer fall back to the material's endpoint. An empty peer
    // endpoint is itself refused, as a case above shows.
    m.peers[1].endpoint.reset();
    m.endpoint = std::string(endpoint);
    EXPECT_EQ(validate_tunnel_material(m),
              std::unexpected(errors::tunnel_material_invalid("endpoint")))
        << endpoint;
  }
}

}  // namespace
}  // namespace qn
