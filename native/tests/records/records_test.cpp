// Every record: its member order and names, its particular reading rules,
// round trips and the session file's exact text.

#include <gtest/gtest.h>

#include <string>

#include "read_helpers.hpp"
#include "records/records.hpp"

namespace qn {

// A schema that names one member too few, and one that names every member.
struct TwoMembers {
  std::string a;
  std::optional<std::int64_t> b;
};
// TwoNamed has the same two members as TwoMembers, but its schema names both, so it is the case
// that the member-count check must accept.
struct TwoNamed {
  std::string a;
  std::optional<std::int64_t> b;
};

// This schema names only `a` and leaves out `b`, so the static_assert below expects
// schema_counts_every_member to report that the schema does not cover every member.
template <>
struct json::Schema<TwoMembers> {
  static constexpr std::string_view name = "TwoMembers";
  static constexpr auto fields = std::tuple{field("a", &TwoMembers::a)};
};
template <>
struct json::Schema<TwoNamed> {
  static constexpr std::string_view name = "TwoNamed";
  // Both members are named here, in declaration order.
  static constexpr auto fields = std::tuple{field("a", &TwoNamed::a), field("b", &TwoNamed::b)};
};

// These checks run at compile time, so a schema that drops or adds a member stops the build
// instead of failing a test.
static_assert(!json::detail::schema_counts_every_member<TwoMembers>());
static_assert(json::detail::schema_counts_every_member<TwoNamed>());
// Two real records are checked the same way, so adding a member to either without naming it in its
// schema fails to compile.
static_assert(json::detail::schema_counts_every_member<ProvisionedConnectProfile>());
static_assert(json::detail::schema_counts_every_member<VpnStatus>());

namespace {

// Forwards to json::to_compact for any record; it also takes std::optional records, which write as
// null when empty, as the AppError test shows.
template <class T>
std::string compact(const T& record) {
  return json::to_compact(record);
}

using test::read_as;
using test::read_value_as;

using test::Case;

// The email holds a quote and a backslash to exercise escaping, planName is non-ASCII,
// daysRemaining is negative and deviceLimit is the largest int64_t; the values match USER_JSON one
// for one, so a read of that text compares equal to this record.
SessionUser sample_user() {
  return SessionUser{"u1", "a\"b\\c@x.cn",      "user",      "INV", "active", "M-1", "年度套餐",
                     -1,   9223372036854775807, "2024-01-01"};
}
// Matches SUBSCRIPTION_JSON field for field, so reading that text gives this record.
SessionSubscription sample_subscription() {
  return SessionSubscription{"s1", "p1", "Plan", 3, "active", "2024-01-01", "2025-01-01"};
}

constexpr const char* USER_JSON =
    R"({"id":"u1","email":"a\"b\\c@x.cn","role":"user","inviteCode":"INV","status":"active","memberId":"M-1","planName":"年度套餐","daysRemaining":-1,"deviceLimit":9223372036854775807,"createdAt":"2024-01-01"})";
constexpr const char* SUBSCRIPTION_JSON =
    R"({"id":"s1","planId":"p1","planName":"Plan","deviceLimit":3,"status":"active","startsAt":"2024-01-01","expiresAt":"2025-01-01"})";

// Two writers are compared: the record writer keeps declaration order (code, message, details,
// retryable), while write_compact of to_json_value puts the keys in byte order and writes absent
// details as null.
TEST(AppErrorJson, BothFormsCarryTheSameMembers) {
  AppError plain("installer_path_missing", "Installer cache path is not available.");
  // A plain AppError has no details, and the value form writes that as null rather than omitting
  // it.
  EXPECT_EQ(
      json::write_compact(plain.to_json_value()),
      R"({"code":"installer_path_missing","details":null,"message":"Installer cache path is not available.","retryable":false})");
  // The details text holds a newline, quotes and backslashes, which both forms escape as \n, \"
  // and \\.
  std::optional<AppError> detailed = errors::api_request_failed("line1\n\"C:\\Program Files\"");
  EXPECT_EQ(
      compact(detailed),
      R"({"code":"api_request_failed","message":"The desktop app could not complete the API request.","details":"line1\n\"C:\\Program Files\"","retryable":true})");
  EXPECT_EQ(
      json::write_compact(detailed->to_json_value()),
      R"({"code":"api_request_failed","details":"line1\n\"C:\\Program Files\"","message":"The desktop app could not complete the API request.","retryable":true})");
  // An empty optional AppError writes as the bare text null.
  EXPECT_EQ(compact(std::optional<AppError>()), "null");
  EXPECT_EQ(
      json::write_compact(errors::auth_required().to_json_value()),
      R"({"code":"auth_required","details":null,"message":"请先登录账号后再连接。","retryable":false})");
}

// Absent optionals are written as null and an empty notes vector as [], so every member appears in
// declaration order.
TEST(BackendRecords, WriteEveryMemberInOrder) {
  BackendHealth health{"wireguard-windows-tunnel-service",
                       true,
                       false,
                       true,
                       std::nullopt,
                       std::nullopt,
                       std::nullopt,
                       {}};
  EXPECT_EQ(
      compact(health),
      R"({"provider":"wireguard-windows-tunnel-service","supported":true,"ready":false,"requiresAdmin":true,"configRoot":null,"wireguardExe":null,"wgExe":null,"notes":[]})");

  ActiveTunnel tunnel{
      "n1", "Tokyo", "qn-n1", "WireGuardTunnel$qn-n1", true, "C:\\t\\qn-n1.conf", std::nullopt};
  EXPECT_EQ(
      compact(tunnel),
      R"({"nodeId":"n1","displayName":"Tokyo","tunnelName":"qn-n1","serviceName":"WireGuardTunnel$qn-n1","connected":true,"configPath":"C:\\t\\qn-n1.conf","stats":null})");
  // Only the ending is compared, because the earlier members do not change; the tab in
  // rawShowOutput must come out as \t.
  tunnel.stats = TunnelStats{"1.2.3.4:51820", std::nullopt, "1 KiB received", "raw\tout"};
  EXPECT_TRUE(compact(tunnel).ends_with(
      R"("stats":{"endpoint":"1.2.3.4:51820","latestHandshake":null,"transfer":"1 KiB received","rawShowOutput":"raw\tout"}})"));

  // The expected text embeds compact(health), so a nested record writes exactly as it does on its
  // own.
  DiagnosticsReport report{health, std::nullopt, std::nullopt, "log", {"a", "b"}};
  EXPECT_EQ(
      compact(report),
      "{\"backend\":" + compact(health) +
          R"(,"activeTunnel":null,"rawShowOutput":null,"managerLogExcerpt":"log","recommendations":["a","b"]})");

  // Each backslash in a Windows path is doubled in the JSON text.
  WireGuardInstallStatus status{true,
                                "C:\\wg\\wireguard.exe",
                                "C:\\wg\\wg.exe",
                                false,
                                "C:\\cache\\wireguard-installer.exe",
                                std::nullopt};
  EXPECT_EQ(
      compact(status),
      R"({"installed":true,"wireguardExe":"C:\\wg\\wireguard.exe","wgExe":"C:\\wg\\wg.exe","installerCached":false,"installerPath":"C:\\cache\\wireguard-installer.exe","downloadUrl":null})");
}

TEST(ControllerRecords, StatusBootstrapAndActionResult) {
  BackendHealth health{"unsupported", false,        false,        false,
                       std::nullopt,  std::nullopt, std::nullopt, {"note"}};
  // The phase enum writes as its lower-case name and the non-ASCII bridgeMessage stays raw.
  VpnStatus status{VpnPhase::idle, "就绪", health, std::nullopt, std::nullopt};
  EXPECT_EQ(compact(status), "{\"phase\":\"idle\",\"bridgeMessage\":\"就绪\",\"backend\":" +
                                 compact(health) + ",\"activeTunnel\":null,\"lastError\":null}");

  // failed starts as a clone of status and then changes phase and last_error; the checks below
  // look only at the start and the end of its text.
  VpnStatus failed = status.clone();
  failed.phase = VpnPhase::error;
  failed.last_error = errors::session_missing();
  // The nested lastError must equal the standalone compact text of the same optional AppError.
  EXPECT_TRUE(compact(failed).ends_with(",\"lastError\":" + compact(failed.last_error) + "}"));
  EXPECT_TRUE(compact(failed).starts_with("{\"phase\":\"error\""));

  // write_compact(p, phases) appends to the string rather than replacing it, so the five quoted
  // names end up side by side with no separator.
  std::string phases;
  for (auto p : {VpnPhase::idle, VpnPhase::connecting, VpnPhase::connected, VpnPhase::disconnecting,
                 VpnPhase::error})
    json::write_compact(p, phases);
  EXPECT_EQ(phases, R"("idle""connecting""connected""disconnecting""error")");

  // The nested auth and api records appear inline, and ApiConfig's absent download URL is written
  // as null.
  BootstrapState state{"QuenliVPN",
                       "0.1.0",
                       "desktop",
                       "欢迎",
                       "windows",
                       health,
                       AuthSnapshot::signed_out(),
                       ApiConfig{"https://api", std::nullopt}};
  EXPECT_EQ(compact(state),
            "{\"productName\":\"QuenliVPN\",\"version\":\"0.1.0\",\"runtimeLabel\":\"desktop\","
            "\"bridgeMessage\":\"欢迎\",\"platform\":\"windows\",\"backend\":" +
                compact(health) + ",\"auth\":" + compact(AuthSnapshot::signed_out()) +
                ",\"api\":{\"baseUrl\":\"https://api\",\"wireguardDownloadUrl\":null}}");
  EXPECT_EQ(compact(ConnectionActionResult{"n1", false, "好"}),
            R"({"nodeId":"n1","connect":false,"message":"好"})");
}

// A signed-out snapshot writes every optional member as null.
TEST(SessionSnapshot, SignedOutTexts) {
  AuthSnapshot out = AuthSnapshot::signed_out();
  std::string compact_text = compact(out);
  EXPECT_EQ(
      compact_text,
      R"({"loggedIn":false,"token":null,"user":null,"subscription":null,"deviceFingerprint":null})");
  // The pretty form uses two-space indentation, ": " between name and value, one member per line,
  // and no trailing newline after the closing brace.
  std::string pretty = json::to_pretty(out);
  EXPECT_EQ(pretty,
            "{\n  \"loggedIn\": false,\n  \"token\": null,\n  \"user\": null,\n"
            "  \"subscription\": null,\n  \"deviceFingerprint\": null\n}");
}

// Nested objects indent two more spaces per level, and escapes in the token and email look the
// same as in the compact form.
TEST(SessionSnapshot, PrettyTextOfASignedInSession) {
  AuthSnapshot s{true, "tok\"en", sample_user(), std::nullopt, "fp"};
  EXPECT_EQ(json::to_pretty(s),
            "{\n"
            "  \"loggedIn\": true,\n"
            "  \"token\": \"tok\\\"en\",\n"
            "  \"user\": {\n"
            "    \"id\": \"u1\",\n"
            "    \"email\": \"a\\\"b\\\\c@x.cn\",\n"
            "    \"role\": \"user\",\n"
            "    \"inviteCode\": \"INV\",\n"
            "    \"status\": \"active\",\n"
            "    \"memberId\": \"M-1\",\n"
            "    \"planName\": \"年度套餐\",\n"
            "    \"daysRemaining\": -1,\n"
            "    \"deviceLimit\": 9223372036854775807,\n"
            "    \"createdAt\": \"2024-01-01\"\n"
            "  },\n"
            "  \"subscription\": null,\n"
            "  \"deviceFingerprint\": \"fp\"\n"
            "}");
  // With a subscription set, the checks only confirm that it opens at member depth and closes
  // right before deviceFingerprint.
  s.subscription = sample_subscription();
  std::string pretty = json::to_pretty(s);
  EXPECT_NE(pretty.find("  \"subscription\": {\n    \"id\": \"s1\",\n"), std::string::npos);
  EXPECT_NE(pretty.find("    \"expiresAt\": \"2025-01-01\"\n  },\n  \"deviceFingerprint\""),
            std::string::npos);
}

// The shapes cover signed out, signed in with all nulls, a control character and a tab in the
// token, a subscription without a user, and empty strings, which must stay distinct from null.
TEST(SessionSnapshot, EveryShapeReadsBackFromBothForms) {
  std::vector<AuthSnapshot> shapes = {
      AuthSnapshot::signed_out(),
      {true, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      {true, "t\x01\t", sample_user(), std::nullopt, "fp"},
      {false, std::nullopt, std::nullopt, sample_subscription(), std::nullopt},
      {true, "", sample_user(), sample_subscription(), ""},
  };
  for (const auto& s : shapes) {
    std::string pretty = json::to_pretty(s);
    // Each form must read back into a record equal to the one written.
    EXPECT_EQ(json::read_text<AuthSnapshot>(pretty), s) << pretty;
    EXPECT_EQ(json::read_text<AuthSnapshot>(compact(s)), s);
    // Without the layout outside strings, the pretty text is the compact one.
    std::string squeezed;
    bool in_string = false;
    // Inside a string every character is copied; outside one, spaces and newlines are dropped and
    // a quote opens a string.
    for (std::size_t i = 0; i < pretty.size(); ++i) {
      char c = pretty[i];
      if (in_string) {
        squeezed += c;
        // After a backslash the escaped character is copied too, so an escaped quote such as the
        // one in \" does not end the string.
        if (c == '\\')
          squeezed += pretty[++i];
        else if (c == '"')
          in_string = false;
      } else if (c != ' ' && c != '\n') {
        squeezed += c;
        in_string = c == '"';
      }
    }
    // If the pretty writer differed from the compact writer in anything other than layout, this
    // comparison would fail.
    EXPECT_EQ(squeezed, compact(s));
  }
  // A deep copy is independent.
  AuthSnapshot source = shapes[4];
  AuthSnapshot copy = source.clone();
  copy.user->email = "changed";
  // Changing the clone's email must leave the source untouched.
  EXPECT_EQ(source.user->email, sample_user().email);
}

// Missing optional members read as null, the five-element array form is accepted, and space, tab,
// CR and LF around the value are skipped; unknown members are skipped even when repeated, while a
// repeated known member is an error; names are case-sensitive; a short array reports the expected
// count, and an extra element is reported as trailing characters.
TEST(SessionSnapshot, ReadingRules) {
  const std::string user = USER_JSON;
  const Case cases[] = {
      {R"({"loggedIn":true})",
       R"({"loggedIn":true,"token":null,"user":null,"subscription":null,"deviceFingerprint":null})"},
      {" \t\r\n[false,null,null,null,null] \t\r\n",
       R"({"loggedIn":false,"token":null,"user":null,"subscription":null,"deviceFingerprint":null})"},
      {R"({"loggedIn":false,"other":{"a":[1,{"b":null}],"c":"d"},"other":1})",
       R"({"loggedIn":false,"token":null,"user":null,"subscription":null,"deviceFingerprint":null})"},
      {"{}", "ERR missing field `loggedIn`"},
      {R"({"LoggedIn":true})", "ERR missing field `loggedIn`"},
      {R"({"loggedIn":null})", "ERR invalid type: null, expected a boolean"},
      {R"({"loggedIn":"true"})", "ERR invalid type: string \"true\", expected a boolean"},
      {R"({"loggedIn":true,"user":null,"user":null})", "ERR duplicate field `user`"},
      {R"([false])", "ERR invalid length 1, expected struct AuthSnapshot with 5 elements"},
      {R"([false,null,null,null,null,null])", "ERR trailing characters"},
      {"null", "ERR invalid type: null, expected struct AuthSnapshot"},
      {"5", "ERR invalid type: integer `5`, expected struct AuthSnapshot"},
      {R"({"loggedIn":true,"user":["u1","e","r","i","s","m","p",1,2,"c"]})",
       R"({"loggedIn":true,"token":null,"user":{"id":"u1","email":"e","role":"r","inviteCode":"i","status":"s","memberId":"m","planName":"p","daysRemaining":1,"deviceLimit":2,"createdAt":"c"},"subscription":null,"deviceFingerprint":null})"},
      {R"({"loggedIn":true,"user":{"id":"u1"}})", "ERR missing field `email`"},
  };
  // read_as drops the " at line L column C" suffix, so only the message is compared here.
  for (const auto& c : cases) {
    EXPECT_EQ(read_as<AuthSnapshot>(c.input), c.expected) << c.input;
  }
}

// AuthResponse reads from either form and from members in any order, skipping unknown ones;
// subscription may be left out and is then written back as null.
TEST(AccountRecords, AnswersOfSignInAndVerificationCode) {
  const std::string user = USER_JSON;
  const std::string sub = SUBSCRIPTION_JSON;
  // This is the expected output for the first three inputs, which differ only in how the missing
  // subscription is given.
  const std::string no_sub = R"({"token":"t","user":)" + user + R"(,"subscription":null})";
  // Order of errors: a bad type is reported where it is met, and missing members are reported
  // afterwards; so a string daysRemaining wins over the missing deviceLimit, while the last case
  // reports daysRemaining even though a later member is present.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"token":"t","user":)" + user + "}", no_sub},
      {R"({"token":"t","user":)" + user + R"(,"subscription":null})", no_sub},
      {R"(["t",)" + user + ",null]", no_sub},
      {R"({"extra":{"x":1},"token":"t","subscription":)" + sub + R"(,"user":)" + user + "}",
       R"({"token":"t","user":)" + user + R"(,"subscription":)" + sub + "}"},
      {R"(["t",)" + user + "]",
       "ERR invalid length 2, expected struct AuthResponse with 3 elements"},
      {R"({"token":"t","user":["u1","e","r","i","s","m","p",1,2]})",
       "ERR invalid length 9, expected struct SessionUser with 10 elements"},
      {R"({"token":"t","user":)" + user + R"(,"subscription":{}})", "ERR missing field `id`"},
      {R"({"token":"t","user":null})", "ERR invalid type: null, expected struct SessionUser"},
      {R"({"subscription":null,"subscription":null})", "ERR duplicate field `subscription`"},
      {R"({"nothing":1})", "ERR missing field `token`"},
      {R"({"token":"t","user":{"id":"u","email":"e","role":"r","inviteCode":"i","status":"s","memberId":"m","planName":"p","daysRemaining":"1"}})",
       "ERR invalid type: string \"1\", expected i64"},
      {R"({"token":"t","user":{"id":"u","email":"e","role":"r","inviteCode":"i","status":"s","memberId":"m","planName":"p","deviceLimit":1}})",
       "ERR missing field `daysRemaining`"},
  };
  // The duplicate subscription case fails before the missing token is noticed, which puts
  // duplicate detection during the read and the missing-member check after it.
  for (const auto& [input, expected] : cases) {
    EXPECT_EQ(read_as<AuthResponse>(input), expected) << input;
  }

  // The unknown member "more" is ignored, and the absent debugCode is written back as null.
  auto code = json::read_text<VerificationCodeResponse>(
      R"({"ok":false,"email":"a@b","maskedEmail":"a*@b","expiresAt":"soon","more":1})");
  ASSERT_TRUE(code);
  EXPECT_EQ(
      compact(*code),
      R"({"ok":false,"email":"a@b","maskedEmail":"a*@b","expiresAt":"soon","debugCode":null})");
  // An integer is not accepted where a boolean is expected.
  EXPECT_EQ(read_as<VerificationCodeResponse>(R"({"ok":1})"),
            "ERR invalid type: integer `1`, expected a boolean");
  EXPECT_EQ(read_as<VerificationCodeResponse>(R"({"ok":true,"maskedEmail":"m"})"),
            "ERR missing field `email`");
}

// The peers array mixes an object-form peer with an array-form peer, so each element's form is
// chosen on its own.
constexpr const char* MATERIAL_JSON =
    R"({"endpoint":"e:1","interface":{"privateKey":"k","addresses":["10.0.0.2/32"],"dnsServers":[]},"peers":[{"publicKey":"p","allowedIps":["0.0.0.0/0"]},["q","s",[],"",25]]})";

// Each case is run through both readers, straight from text and from a parsed value, and both must
// give the same outcome.
TEST(TunnelMaterialRecords, BothReadersAgree) {
  // u16 members accept 0 through 65535, so 65536 and -1 are invalid values; any number with a
  // fraction or exponent, including 1420.0 and -0, counts as floating point and is rejected;
  // 18446744073709551616 exceeds the uint64 range and reads as floating point, while
  // 18446744073709551615 stays an integer that is out of range.
  const Case cases[] = {
      {MATERIAL_JSON,
       R"({"endpoint":"e:1","interface":{"privateKey":"k","addresses":["10.0.0.2/32"],"dnsServers":[],"mtu":null,"listenPort":null},"peers":[{"publicKey":"p","presharedKey":null,"allowedIps":["0.0.0.0/0"],"endpoint":null,"persistentKeepalive":null},{"publicKey":"q","presharedKey":"s","allowedIps":[],"endpoint":"","persistentKeepalive":25}]})"},
      {R"(["e",["k",[],[],65535,0],[]])",
       R"({"endpoint":"e","interface":{"privateKey":"k","addresses":[],"dnsServers":[],"mtu":65535,"listenPort":0},"peers":[]})"},
      {R"({"endpoint":"e","interface":"x","peers":[]})",
       "ERR invalid type: string \"x\", expected struct InterfaceConfig"},
      {R"({"endpoint":"e","interface":{},"peers":[]})", "ERR missing field `privateKey`"},
      {R"({"endpoint":"e","interface":{"privateKey":"k","addresses":[],"dnsServers":[],"mtu":65536},"peers":[]})",
       "ERR invalid value: integer `65536`, expected u16"},
      {R"({"endpoint":"e","interface":{"privateKey":"k","addresses":[],"dnsServers":[],"mtu":1.42e3},"peers":[]})",
       "ERR invalid type: floating point `1420.0`, expected u16"},
      {R"({"endpoint":"e","interface":{"privateKey":"k","addresses":[],"dnsServers":[],"mtu":-0},"peers":[]})",
       "ERR invalid type: floating point `-0.0`, expected u16"},
      {R"({"endpoint":"e","interface":{"privateKey":"k","addresses":[],"dnsServers":[],"mtu":1420.0},"peers":[]})",
       "ERR invalid type: floating point `1420.0`, expected u16"},
      {R"({"endpoint":"e","interface":{"privateKey":"k","addresses":[],"dnsServers":[],"mtu":"1420"},"peers":[]})",
       "ERR invalid type: string \"1420\", expected u16"},
      {R"({"endpoint":"e","interface":{"privateKey":"k","addresses":[],"dnsServers":[],"listenPort":18446744073709551616},"peers":[]})",
       "ERR invalid type: floating point `1.8446744073709552e19`, expected u16"},
      {R"({"endpoint":"e","interface":{"privateKey":"k","addresses":[],"dnsServers":[],"listenPort":18446744073709551615},"peers":[]})",
       "ERR invalid value: integer `18446744073709551615`, expected u16"},
      {R"({"endpoint":"e","interface":{"privateKey":"k","addresses":[],"dnsServers":[],"ListenPort":1},"peers":{}})",
       "ERR invalid type: map, expected a sequence"},
      {R"({"endpoint":"e","interface":["k",[],[],null,null],"peers":[{"publicKey":"p","AllowedIps":[]}]})",
       "ERR missing field `allowedIps`"},
      {R"({"endpoint":"e","interface":["k",[],[],null,null],"peers":[{"publicKey":"p","allowedIps":[1]}]})",
       "ERR invalid type: integer `1`, expected a string"},
      {R"({"endpoint":"e","interface":["k",[],[],null,null],"peers":[["p",null,[],null,-1]]})",
       "ERR invalid value: integer `-1`, expected u16"},
      {R"({"endpoint":"e","interface":["k",[],[],null,null],"peers":[["p",null,[],null]]})",
       "ERR invalid length 4, expected struct PeerConfig with 5 elements"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read_as<TunnelMaterial>(c.input), c.expected) << c.input;
    EXPECT_EQ(read_value_as<TunnelMaterial>(c.input), c.expected) << c.input;
  }
  // Where the two readers differ.
  EXPECT_EQ(read_value_as<PeerConfig>(R"(["p",null,[],null,null,1])"),
            "ERR invalid length 6, expected fewer elements in array");
  EXPECT_EQ(read_as<PeerConfig>(R"(["p",null,[],null,null,1])"), "ERR trailing characters");
  // The text reader reports a repeated member by name.
  EXPECT_EQ(read_as<PeerConfig>(R"({"publicKey":"a","publicKey":"a","allowedIps":[]})"),
            "ERR duplicate field `publicKey`");
  // Text order versus byte order of the names.
  const char* two_faults = R"({"privateKey":1,"addresses":2,"dnsServers":[]})";
  EXPECT_EQ(read_as<InterfaceConfig>(two_faults),
            "ERR invalid type: integer `1`, expected a string");
  EXPECT_EQ(read_value_as<InterfaceConfig>(two_faults),
            "ERR invalid type: integer `2`, expected a sequence");
}

// The unknown plan member "new" is dropped when written, the array-form node is written back as an
// object, and an empty download URL stays an empty string.
TEST(CatalogueRecords, ReadWriteAndFailures) {
  const std::string body =
      R"({"product":{"name":"Q","mainDomain":"m","wwwDomain":"w","supportDomain":"s","shareDomain":"h"},)"
      R"("plans":[{"id":"p","name":"N","priceCents":-1,"durationDays":30,"deviceLimit":3,"description":"d","highlight":true,"new":1}],)"
      R"("nodes":[["n1","Tokyo","jp","1.2.3.4","Active"]],"desktop":{"wireguardDownloadUrl":""}})";
  auto payload = json::read_text<PublicBootstrapPayload>(body);
  ASSERT_TRUE(payload) << payload.error();
  const std::string written = compact(*payload);
  EXPECT_EQ(
      written,
      R"({"product":{"name":"Q","mainDomain":"m","wwwDomain":"w","supportDomain":"s","shareDomain":"h"},)"
      R"("plans":[{"id":"p","name":"N","priceCents":-1,"durationDays":30,"deviceLimit":3,"description":"d","highlight":true}],)"
      R"("nodes":[{"id":"n1","displayName":"Tokyo","region":"jp","endpoint":"1.2.3.4","status":"Active"}],"desktop":{"wireguardDownloadUrl":""}})");
  // Reading the written text again must give a payload equal to the first read.
  EXPECT_EQ(json::read_text<PublicBootstrapPayload>(written), *payload);
  EXPECT_EQ(compact(std::vector<PlanSummary>{}), "[]");
  // The plans vector must write exactly as its slice of the full text: the slice runs from the
  // first plan's opening brace through the '}' just before "],\"nodes\"", hence the +1 in the
  // length.
  EXPECT_EQ(compact(payload->plans),
            "[" +
                written.substr(written.find("{\"id\":\"p\""),
                               written.find("}],\"nodes\"") + 1 - written.find("{\"id\":\"p\"")) +
                "]");

  // wireguardDownloadUrl is a required string, so null is rejected; text after the closing brace
  // is reported as trailing characters.
  const Case failures[] = {
      {R"({"plans":[],"nodes":[]})", "ERR missing field `product`"},
      {R"({"product":["Q","m","w","s","h"],"plans":[],"nodes":[["a","b","c","d"]],"desktop":["u"]})",
       "ERR invalid length 4, expected struct NodeSummary with 5 elements"},
      {R"({"product":["Q","m","w","s","h"],"plans":[],"nodes":[],"desktop":{"wireguardDownloadUrl":null}})",
       "ERR invalid type: null, expected a string"},
      {R"({"product":["Q","m","w","s","h"],"plans":{},"nodes":[],"desktop":["u"]})",
       "ERR invalid type: map, expected a sequence"},
      {R"({"product":["Q","m","w","s","h"],"plans":[],"nodes":[],"desktop":["u"]}x)",
       "ERR trailing characters"},
  };
  for (const auto& c : failures) {
    EXPECT_EQ(read_as<PublicBootstrapPayload>(c.input), c.expected) << c.input;
  }
}

TEST(ProvisioningRecords, RequestBodyAndAnswer) {
  // A request body is written with its members in declaration order.
  EXPECT_EQ(compact(ClientSessionRequest{"PC", "fp", "windows", "n1"}),
            R"({"deviceName":"PC","deviceFingerprint":"fp","platform":"windows","nodeId":"n1"})");
  const std::string user = USER_JSON;
  // The profile carries an unknown member "future", embeds MATERIAL_JSON and gives its peer in
  // array form.
  const std::string profile =
      std::string(
          R"({"nodeId":"n1","displayName":"Tokyo","tunnelName":"Tokyo 1","endpoint":"e","future":{"x":[]},"material":)") +
      MATERIAL_JSON + R"(,"peer":["10.0.0.2","pk","active","now"]})";
  auto answer = json::read_text<ClientSessionResponse>(R"({"user":)" + user +
                                                       R"(,"connectProfile":)" + profile + "}");
  ASSERT_TRUE(answer) << answer.error();
  // An absent subscription reads as an empty optional.
  EXPECT_FALSE(answer->subscription);
  EXPECT_EQ(answer->connect_profile.peer.assigned_ipv4, "10.0.0.2");
  EXPECT_EQ(answer->connect_profile.material.peers.size(), 2u);
  // The user read from USER_JSON equals sample_user, which confirms the escapes and the int64
  // limit survive the read.
  EXPECT_EQ(answer->user, sample_user());

  // A missing peer, a non-string nodeId and a five-element array are each rejected, with the array
  // case naming the expected six members.
  const Case failures[] = {
      {R"({"nodeId":"n","displayName":"d","tunnelName":"t","endpoint":"e","material":["e",["k",[],[],null,null],[]]})",
       "ERR missing field `peer`"},
      {R"({"nodeId":1})", "ERR invalid type: integer `1`, expected a string"},
      {R"(["n","d","t","e",["e",["k",[],[],null,null],[]]])",
       "ERR invalid length 5, expected struct ProvisionedConnectProfile with 6 elements"},
  };
  for (const auto& c : failures) {
    EXPECT_EQ(read_as<ProvisionedConnectProfile>(c.input), c.expected) << c.input;
  }
  // Missing members are reported by the first absent name in declaration order: publicKey here,
  // and assignedIpv4 for an empty object.
  EXPECT_EQ(read_as<ProvisionedPeer>(R"({"assignedIpv4":"a","provisionedAt":"x"})"),
            "ERR missing field `publicKey`");
  EXPECT_EQ(read_as<ProvisionedPeer>("{}"), "ERR missing field `assignedIpv4`");
  EXPECT_EQ(read_as<ClientSessionResponse>("{}"), "ERR missing field `user`");
}

// Command arguments are read only from parsed values; absent optionals become null, and required
// strings and booleans are not converted from null, integers or strings.
TEST(CommandArguments, ReadFromParsedValues) {
  EXPECT_EQ(read_value_as<ConnectTunnelRequest>(R"({"nodeId":"n1"})"),
            R"({"nodeId":"n1","displayName":null,"tunnelName":null,"material":null})");
  EXPECT_EQ(read_value_as<ConnectTunnelRequest>(R"({"nodeId":null})"),
            "ERR invalid type: null, expected a string");
  EXPECT_EQ(read_value_as<ConnectTunnelRequest>("{}"), "ERR missing field `nodeId`");
  EXPECT_EQ(read_value_as<ConnectTunnelRequest>(R"({"nodeId":"n","material":{"endpoint":"e"}})"),
            "ERR missing field `interface`");
  EXPECT_EQ(read_value_as<DisconnectTunnelRequest>("{}"), R"({"tunnelName":null})");
  EXPECT_EQ(read_value_as<DisconnectTunnelRequest>(R"({"tunnelName":5})"),
            "ERR invalid type: integer `5`, expected a string");
  EXPECT_EQ(read_value_as<ConnectionActionRequest>(R"({"nodeId":"n","connect":"true"})"),
            "ERR invalid type: string \"true\", expected a boolean");
  EXPECT_EQ(read_value_as<ConnectionActionRequest>(R"({"nodeId":"n","connect":1})"),
            "ERR invalid type: integer `1`, expected a boolean");
  EXPECT_EQ(read_value_as<ConnectionActionRequest>(R"(["n",false])"),
            R"({"nodeId":"n","connect":false})");
  EXPECT_EQ(read_value_as<VerificationCodeRequest>(R"({"purpose":"register"})"),
            "ERR missing field `email`");
  EXPECT_EQ(read_value_as<VerificationCodeRequest>(R"(["a"])"),
            "ERR invalid length 1, expected struct VerificationCodeRequest with 2 elements");
}

// Every record with a reader: written by its declaration and read back, from
// text and from a parsed value where it has that reader.
TEST(RoundTrip, EveryReadableRecord) {
  // value() throws if the material does not read, which ends this test.
  auto material = json::read_text<TunnelMaterial>(MATERIAL_JSON).value();
  auto check_text = [](const auto& record) {
    using T = std::decay_t<decltype(record)>;
    EXPECT_EQ(json::read_text<T>(json::to_compact(record)), record);
    EXPECT_EQ(json::read_text<T>(json::to_pretty(record)), record);
  };
  auto check_value = [](const auto& record) {
    using T = std::decay_t<decltype(record)>;
    auto parsed = json::parse(json::to_compact(record));
    // A fatal assertion here returns only from the lambda, so the checks that follow it still run.
    ASSERT_TRUE(parsed);
    EXPECT_EQ(json::read_value<T>(*parsed), record);
  };
  check_text(sample_user());
  check_text(sample_subscription());
  check_text(AuthResponse{"t", sample_user(), sample_subscription()});
  check_text(VerificationCodeResponse{true, "e", "m", "x", "123"});
  check_text(AuthSnapshot{true, "t", sample_user(), sample_subscription(), "fp"});
  check_text(PublicBootstrapPayload{{"a", "b", "c", "d", "e"},
                                    {{"p", "n", 1, 2, 3, "d", true}},
                                    {{"n", "d", "r", "e", "s"}},
                                    {"u"}});
  ProvisionedPeer peer{"ip", "pk", "s", "t"};
  check_text(peer);
  ProvisionedConnectProfile profile{"n", "d", "t", "e", material, peer};
  check_text(profile);
  check_text(ClientSessionResponse{sample_user(), std::nullopt, profile});
  check_text(material);
  check_value(material);
  check_text(material.interface_config);
  check_value(material.interface_config);
  // peers[1] is the array-form peer that carries a preshared key and a keepalive.
  check_text(material.peers[1]);
  check_value(material.peers[1]);
  // These request records are only checked through the parsed-value reader.
  check_value(AuthRequest{"e", "p", "plan", std::nullopt, "v"});
  check_value(VerificationCodeRequest{"e", "register"});
  check_value(ConnectTunnelRequest{"n", "d", std::nullopt, material});
  check_value(DisconnectTunnelRequest{"t"});
  check_value(ConnectionActionRequest{"n", true});
}

}  // namespace
}  // namespace qn
