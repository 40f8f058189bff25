/*
 * Exercises the HTTP service double through real httplib clients over loopback, so every check
 * crosses an actual socket. Fixture tests get a fresh, started double and drive its catalogue,
 * login, registration and session-provisioning endpoints, checking status codes, error names and
 * the exact member order of JSON answers parsed with json_lite. Setters on the double (installer
 * bytes, download URL, verification code, provisioned peer, scenarios) change the answers to later
 * requests, so tests call them between requests and read the effect back. Scenario tests swap
 * answers for errors, redirect chains and held-back heads or bodies. The standalone tests cover
 * stop/start lifetime, a refused port and HTTPS under the test authority.
 */
#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <future>
#include <string>

#include "service_double/json_lite.hpp"
#include "service_double/service_double.hpp"
#include "support/loopback.hpp"

namespace {

using namespace std::chrono_literals;
using qn::testing::Scenario;
using qn::testing::ServiceDouble;
using qn::testing::ServiceDoubleOptions;
namespace json = qn::testing::json;

// Content type sent with every JSON post; the log test compares the recorded Content-Type header
// against this same value.
constexpr const char* json_type = "application/json";

// Records a non-fatal failure showing the text when it is not valid JSON, and returns a default
// Value so the test goes on to report the mismatches that follow.
json::Value parse_ok(const std::string& text) {
  auto value = json::parse(text);
  EXPECT_TRUE(value.has_value()) << text;
  return value.value_or(json::Value{});
}

// Collects member names in their stored order, so comparing against a vector checks both which
// members an answer has and the order they come in.
std::vector<std::string> keys(const json::Value& object) {
  std::vector<std::string> out;
  for (const auto& [key, value] : object.members) out.push_back(key);
  return out;
}

class ServiceDoubleTest : public ::testing::Test {
 protected:
  // The assertion ends the test at once if the double cannot listen, so no request is sent to a
  // server that is not there.
  void SetUp() override { ASSERT_TRUE(service.start()); }

  // Each call builds a new client at base_url; the 30s limits are generous, and tests that need a
  // short limit change it on their own copy.
  httplib::Client client() {
    httplib::Client c(service.base_url());
    c.set_connection_timeout(30s);
    c.set_read_timeout(30s);
    return c;
  }

  // Signs in with the demo account and returns its token; if the request fails it records a
  // failure and returns an empty string, which provisioning then refuses with 401.
  std::string login_token() {
    auto res = client().Post(
        "/api/auth/login",
        R"({"deviceFingerprint":"fp-1","email":"demo@quenli.test","password":"demo-pass-123"})",
        json_type);
    EXPECT_TRUE(res && res->status == 200);
    return res ? parse_ok(res->body).string_member("token").value_or("") : "";
  }

  // The body is joined by plain concatenation in a fixed member order, which the log test compares
  // byte for byte, so node and fingerprint are inserted unescaped.
  httplib::Result provision(const std::string& token, const std::string& node,
                            const std::string& fingerprint = "fp-1") {
    httplib::Headers headers = {{"Authorization", "Bearer " + token}};
    return client().Post("/api/client/session", headers,
                         R"({"deviceName":"DESKTOP-01","deviceFingerprint":")" + fingerprint +
                             R"(","platform":"windows","nodeId":")" + node + R"("})",
                         json_type);
  }

  ServiceDouble service;
};

// Checks member order in the bootstrap catalogue, then that the default download URL points at the
// double's own installer path, that this path serves the bytes set with set_installer_bytes, and
// that set_download_url replaces the advertised URL.
TEST_F(ServiceDoubleTest, CatalogueHasTheRecordShapeAndPointsAtItsOwnInstaller) {
  auto res = client().Get("/api/public/bootstrap");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  const auto body = parse_ok(res->body);
  EXPECT_EQ(keys(body), (std::vector<std::string>{"product", "plans", "nodes", "desktop"}));
  EXPECT_EQ(keys(*body.find("product")),
            (std::vector<std::string>{"name", "mainDomain", "wwwDomain", "supportDomain",
                                      "shareDomain"}));
  const auto& plans = body.find("plans")->items;
  ASSERT_GE(plans.size(), 2u);
  EXPECT_EQ(keys(plans[0]), (std::vector<std::string>{"id", "name", "priceCents", "durationDays",
                                                      "deviceLimit", "description", "highlight"}));
  EXPECT_EQ(plans[0].string_member("name"), "月付套餐");
  EXPECT_EQ(plans[1].string_member("name"), "季付套餐");
  const auto& nodes = body.find("nodes")->items;
  ASSERT_EQ(nodes.size(), 3u);
  EXPECT_EQ(keys(nodes[0]),
            (std::vector<std::string>{"id", "displayName", "region", "endpoint", "status"}));
  EXPECT_EQ(nodes[0].string_member("displayName"), "香港 01");
  EXPECT_EQ(nodes[1].string_member("displayName"), "东京 02");
  EXPECT_EQ(nodes[2].string_member("status"), "maintenance");
  const auto url = body.find("desktop")->string_member("wireguardDownloadUrl");
  EXPECT_EQ(url, service.base_url() + "/downloads/wireguard-installer.exe");

  // The length is given because the bytes hold a NUL: two characters, the NUL, one more byte and
  // nine letters make 13, while the literal alone would stop at the NUL.
  service.set_installer_bytes(std::string("MZ\0\x01installer", 13));
  auto download = client().Get(std::string(ServiceDouble::installer_path));
  ASSERT_TRUE(download);
  EXPECT_EQ(download->status, 200);
  // Equality with the same 13-byte string shows the body comes back unchanged, embedded NUL
  // included.
  EXPECT_EQ(download->body, std::string("MZ\0\x01installer", 13));

  // Only the advertised URL changes, so the catalogue is fetched again to see the new value.
  service.set_download_url("https://downloads.example.test/wg.exe");
  res = client().Get("/api/public/bootstrap");
  ASSERT_TRUE(res);
  EXPECT_EQ(parse_ok(res->body).find("desktop")->string_member("wireguardDownloadUrl"),
            "https://downloads.example.test/wg.exe");
}

// Table-driven: each case pairs a body and content type with a status and an error name, and a
// null error marks a success whose answer shape is checked instead. An upper-case email still
// signs in, a wrong password and an unknown email give the same error, and a missing fingerprint,
// cut-off JSON and a non-JSON content type each get their own error.
TEST_F(ServiceDoubleTest, LoginChecksTheAccount) {
  struct Case {
    const char* body;
    const char* content_type;
    int status;
    const char* error;
  };
  const Case cases[] = {
      {R"({"deviceFingerprint":"f","email":"demo@quenli.test","password":"demo-pass-123"})",
       json_type, 200, nullptr},
      {R"({"deviceFingerprint":"f","email":"DEMO@quenli.test","password":"demo-pass-123"})",
       json_type, 200, nullptr},
      {R"({"deviceFingerprint":"f","email":"demo@quenli.test","password":"wrong"})", json_type, 401,
       "invalid_credentials"},
      {R"({"deviceFingerprint":"f","email":"nobody@quenli.test","password":"demo-pass-123"})",
       json_type, 401, "invalid_credentials"},
      {R"({"email":"demo@quenli.test","password":"demo-pass-123"})", json_type, 400,
       "invalid_request"},
      {R"({"deviceFingerprint":"f","email":"demo@quenli.test",)", json_type, 400, "invalid_json"},
      {R"({"deviceFingerprint":"f","email":"demo@quenli.test","password":"demo-pass-123"})",
       "text/plain", 415, "unsupported_media_type"},
  };
  for (const auto& c : cases) {
    // Attaches the request body to any failure in this iteration, so a failing case can be told
    // apart from the others.
    SCOPED_TRACE(c.body);
    auto res = client().Post("/api/auth/login", c.body, c.content_type);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, c.status);
    // Error answers are parsed too, because they carry their error name as JSON.
    const auto body = parse_ok(res->body);
    if (c.error == nullptr) {
      EXPECT_EQ(keys(body), (std::vector<std::string>{"token", "user", "subscription"}));
      EXPECT_EQ(
          keys(*body.find("user")),
          (std::vector<std::string>{"id", "email", "role", "inviteCode", "status", "memberId",
                                    "planName", "daysRemaining", "deviceLimit", "createdAt"}));
      EXPECT_EQ(keys(*body.find("subscription")),
                (std::vector<std::string>{"id", "planId", "planName", "deviceLimit", "status",
                                          "startsAt", "expiresAt"}));
      EXPECT_EQ(body.find("user")->string_member("planName"), "季付套餐");
    } else {
      EXPECT_EQ(body.string_member("error"), c.error);
    }
  }
}

TEST_F(ServiceDoubleTest, RegistrationNeedsTheMailedCode) {
  auto sent = client().Post("/api/auth/send-code",
                            R"({"email":"neo@example.test","purpose":"register"})", json_type);
  ASSERT_TRUE(sent);
  ASSERT_EQ(sent->status, 200);
  const auto code_answer = parse_ok(sent->body);
  EXPECT_EQ(keys(code_answer),
            (std::vector<std::string>{"ok", "email", "maskedEmail", "expiresAt", "debugCode"}));
  EXPECT_EQ(code_answer.string_member("maskedEmail"), "n***@example.test");
  const auto code = code_answer.string_member("debugCode").value_or("");
  ASSERT_FALSE(code.empty());

  // code_json and plan are inserted raw, so callers pass JSON literals: a quoted string or null.
  auto body = [](const std::string& email, const std::string& code_json, const char* plan) {
    return R"({"deviceFingerprint":"fp-9","email":")" + email + R"(","inviteCode":null,)" +
           R"("password":"s3cret-pass","planId":)" + plan + R"(,"verificationCode":)" + code_json +
           "}";
  };
  // Registers with a fixed code that differs from the issued one and with no plan; this must be
  // refused before any account is created.
  auto res = client().Post("/api/auth/register", body("neo@example.test", "\"000000\"", "null"),
                           json_type);
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 400);
  EXPECT_EQ(parse_ok(res->body).string_member("error"), "invalid_verification_code");

  // With the issued code and the monthly plan id, registration succeeds, and the subscription
  // carries that plan's name.
  res = client().Post("/api/auth/register",
                      body("neo@example.test", "\"" + code + "\"", "\"plan-monthly\""), json_type);
  ASSERT_TRUE(res);
  ASSERT_EQ(res->status, 200) << res->body;
  const auto auth = parse_ok(res->body);
  EXPECT_EQ(auth.find("subscription")->string_member("planName"), "月付套餐");
  EXPECT_EQ(auth.find("user")->string_member("email"), "neo@example.test");

  // The code is spent, and the new account can sign in.
  res = client().Post("/api/auth/register",
                      body("neo@example.test", "\"" + code + "\"", "\"plan-monthly\""), json_type);
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 400);
  res = client().Post(
      "/api/auth/login",
      R"({"deviceFingerprint":"fp-9","email":"neo@example.test","password":"s3cret-pass"})",
      json_type);
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);

  // Without a plan the account has no subscription: the member is null.
  service.set_verification_code("777000");
  ASSERT_TRUE(client().Post("/api/auth/send-code",
                            R"({"email":"free@example.test","purpose":"register"})", json_type));
  res = client().Post("/api/auth/register", body("free@example.test", "\"777000\"", "null"),
                      json_type);
  ASSERT_TRUE(res);
  ASSERT_EQ(res->status, 200) << res->body;
  // Comparing the kind tells an explicit JSON null apart from a missing member.
  EXPECT_EQ(parse_ok(res->body).find("subscription")->kind, json::Value::Kind::null);
}

// Covers a token the double does not know and a request with no Authorization header, then the
// profile shape for a signed-in user, the key format, stable keys on repeat, and the refusals for
// a node in maintenance and an unknown node.
TEST_F(ServiceDoubleTest, ProvisioningNeedsTheBearerTokenAndGivesAWireGuardProfile) {
  auto res = provision("not-a-token", "hk-01");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 401);
  auto anonymous = client().Post(
      "/api/client/session",
      R"({"deviceName":"D","deviceFingerprint":"f","platform":"windows","nodeId":"hk-01"})",
      json_type);
  ASSERT_TRUE(anonymous);
  EXPECT_EQ(anonymous->status, 401);

  const std::string token = login_token();
  res = provision(token, "hk-01");
  ASSERT_TRUE(res);
  ASSERT_EQ(res->status, 200) << res->body;
  const auto answer = parse_ok(res->body);
  EXPECT_EQ(keys(answer), (std::vector<std::string>{"user", "subscription", "connectProfile"}));
  const auto& profile = *answer.find("connectProfile");
  EXPECT_EQ(keys(profile), (std::vector<std::string>{"nodeId", "displayName", "tunnelName",
                                                     "endpoint", "material", "peer"}));
  // The tunnel name is the node id prefixed with "qn-".
  EXPECT_EQ(profile.string_member("tunnelName"), "qn-hk-01");
  EXPECT_EQ(profile.string_member("displayName"), "香港 01");
  const auto& material = *profile.find("material");
  EXPECT_EQ(keys(material), (std::vector<std::string>{"endpoint", "interface", "peers"}));
  const auto& iface = *material.find("interface");
  EXPECT_EQ(keys(iface), (std::vector<std::string>{"privateKey", "addresses", "dnsServers", "mtu",
                                                   "listenPort"}));
  const auto key = iface.string_member("privateKey").value_or("");
  EXPECT_EQ(key.size(), 44u);  // base64 of 32 bytes
  // 32 bytes make ten full three-byte groups with two bytes left over; each group becomes four
  // characters, and the last group ends in one '=', giving 11 × 4 = 44.
  EXPECT_EQ(key.back(), '=');
  ASSERT_EQ(material.find("peers")->items.size(), 1u);
  EXPECT_EQ(keys(material.find("peers")->items[0]),
            (std::vector<std::string>{"publicKey", "presharedKey", "allowedIps", "endpoint",
                                      "persistentKeepalive"}));
  EXPECT_EQ(keys(*profile.find("peer")),
            (std::vector<std::string>{"assignedIpv4", "publicKey", "status", "provisionedAt"}));

  // The same device gets the same keys again; a node in maintenance is refused.
  auto again = provision(token, "hk-01");
  ASSERT_TRUE(again);
  // The same token and fingerprint "fp-1" must yield the same interface private key as the first
  // answer.
  EXPECT_EQ(parse_ok(again->body)
                .find("connectProfile")
                ->find("material")
                ->find("interface")
                ->string_member("privateKey"),
            key);
  // sg-01 is answered with 409 (conflict), while mars-01 is not in the catalogue and gets 404.
  res = provision(token, "sg-01");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 409);
  res = provision(token, "mars-01");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 404);
}

// Overrides set with set_provisioned_peer are laid over the double's own answer member by member;
// members left unset keep the double's values.
TEST_F(ServiceDoubleTest, ProvisionedPeerReplacesTheDoublesOwnValuesMemberByMember) {
  const std::string token = login_token();
  // Provisions the node with the test's token and returns only its connectProfile member.
  auto profile_of = [&](const std::string& node) {
    auto res = provision(token, node);
    EXPECT_TRUE(res && res->status == 200);
    return res ? *parse_ok(res->body).find("connectProfile") : json::Value{};
  };
  // Collects the text of each array item, for lists made of strings such as addresses.
  auto texts = [](const json::Value& list) {
    std::vector<std::string> out;
    for (const auto& item : list.items) out.push_back(item.text);
    return out;
  };
  // Captured before any override, so it holds the double's own values for later comparison.
  const auto own = profile_of("hk-01");

  // 43 letters plus one '=' gives the 44-character base64 form of a 32-byte key.
  const std::string peer_key = std::string(43, 'A') + "=";
  service.set_provisioned_peer({.public_key = peer_key,
                                .endpoint = "[fd00::1]:51820",
                                .addresses = std::vector<std::string>{"10.9.0.2/32", "fd09::2/128"},
                                .allowed_ips = std::vector<std::string>{"10.9.0.0/24"}});
  const auto profile = profile_of("hk-01");
  const auto& material = *profile.find("material");
  const auto& peer = material.find("peers")->items.at(0);
  // One endpoint override shows up in three places: the profile, the material and the peer.
  EXPECT_EQ(profile.string_member("endpoint"), "[fd00::1]:51820");
  EXPECT_EQ(material.string_member("endpoint"), "[fd00::1]:51820");
  EXPECT_EQ(peer.string_member("endpoint"), "[fd00::1]:51820");
  EXPECT_EQ(peer.string_member("publicKey"), peer_key);
  EXPECT_EQ(texts(*material.find("interface")->find("addresses")),
            (std::vector<std::string>{"10.9.0.2/32", "fd09::2/128"}));
  EXPECT_EQ(texts(*peer.find("allowedIps")), (std::vector<std::string>{"10.9.0.0/24"}));
  // The device's own key stays the double's.
  EXPECT_EQ(material.find("interface")->string_member("privateKey"),
            own.find("material")->find("interface")->string_member("privateKey"));

  // Members left out keep the double's own values.
  qn::testing::ProvisionedPeer only_endpoint;
  // Only the endpoint is set; every other member of the struct stays unset.
  only_endpoint.endpoint = "[fd00::1]:51820";
  service.set_provisioned_peer(only_endpoint);
  const auto partial = profile_of("hk-01");
  EXPECT_EQ(partial.string_member("endpoint"), "[fd00::1]:51820");
  const auto& own_peer = own.find("material")->find("peers")->items.at(0);
  const auto& partial_peer = partial.find("material")->find("peers")->items.at(0);
  EXPECT_EQ(partial_peer.string_member("publicKey"), own_peer.string_member("publicKey"));
  // The double's default allowed IPs cover all of IPv4 and IPv6.
  EXPECT_EQ(texts(*partial_peer.find("allowedIps")),
            (std::vector<std::string>{"0.0.0.0/0", "::/0"}));
}

// clear_log drops the login request, so exactly the two requests that follow remain in the log.
TEST_F(ServiceDoubleTest, LogKeepsMethodPathHeadersAndRawBody) {
  const std::string token = login_token();
  service.clear_log();
  ASSERT_TRUE(provision(token, "tyo-02"));
  ASSERT_TRUE(client().Get("/api/public/bootstrap?lang=zh"));

  const auto log = service.log();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].method, "POST");
  EXPECT_EQ(log[0].path, "/api/client/session");
  // Header lookup ignores case: lower-case "authorization" finds the header that was sent as
  // Authorization.
  EXPECT_EQ(log[0].header("authorization"), "Bearer " + token);
  EXPECT_EQ(log[0].header("Content-Type"), json_type);
  EXPECT_EQ(
      log[0].body,
      R"({"deviceName":"DESKTOP-01","deviceFingerprint":"fp-1","platform":"windows","nodeId":"tyo-02"})");
  // httplib's server adds REMOTE_ADDR to request headers; its absence shows the log leaves out
  // that server-added entry.
  EXPECT_FALSE(log[0].header("REMOTE_ADDR"));
  EXPECT_EQ(log[1].method, "GET");
  EXPECT_EQ(log[1].path, "/api/public/bootstrap");
  // path drops the query string, while target keeps the request line as sent.
  EXPECT_EQ(log[1].target, "/api/public/bootstrap?lang=zh");
  EXPECT_TRUE(log[1].body.empty());
}

// A scenario set for a path replaces the answer to any request on that path, even an empty login
// body; clear_scenarios brings back the normal answers.
TEST_F(ServiceDoubleTest, ScenariosReplaceTheAnswer) {
  service.set_scenario("/api/auth/login", Scenario::error(500));
  auto res = client().Post("/api/auth/login", "{}", json_type);
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 500);
  EXPECT_EQ(parse_ok(res->body).string_member("error"), "internal_error");

  // reply sends back the given status and body exactly as given.
  service.set_scenario("/api/public/bootstrap", Scenario::reply(200, R"({"plans":[]})"));
  res = client().Get("/api/public/bootstrap");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->body, R"({"plans":[]})");

  service.clear_scenarios();
  res = client().Get("/api/public/bootstrap");
  ASSERT_TRUE(res);
  EXPECT_NE(res->body.find("wireguardDownloadUrl"), std::string::npos);
}

// Without following, only the first hop is seen: a 302 to /__redirect/2/..., where the counter
// counts down the remaining hops. With following on, the request plus three hops makes four log
// entries.
TEST_F(ServiceDoubleTest, RedirectChainsEndInTheRealAnswer) {
  service.set_scenario("/api/public/bootstrap", Scenario::redirects(3));
  auto c = client();
  auto res = c.Get("/api/public/bootstrap");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 302);
  EXPECT_EQ(res->get_header_value("Location"), "/__redirect/2/api/public/bootstrap");

  service.clear_log();
  c.set_follow_location(true);
  res = c.Get("/api/public/bootstrap");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_NE(res->body.find("\"plans\""), std::string::npos);
  EXPECT_EQ(service.log().size(), 4u);  // the request and three hops

  // POST through 307 keeps method and body.
  service.set_scenario("/api/auth/login", Scenario::redirects(1, 307));
  res = c.Post("/api/auth/login",
               R"({"deviceFingerprint":"f","email":"demo@quenli.test","password":"demo-pass-123"})",
               json_type);
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);

  // A second double acts as a mirror: redirect_to sends the installer request to an absolute URL
  // on it, so the body comes from the mirror's bytes.
  ServiceDouble other;
  ASSERT_TRUE(other.start());
  service.set_scenario(
      std::string(ServiceDouble::installer_path),
      Scenario::redirect_to(other.base_url() + "/downloads/wireguard-installer.exe"));
  other.set_installer_bytes("from the mirror");
  res = c.Get(std::string(ServiceDouble::installer_path));
  ASSERT_TRUE(res);
  EXPECT_EQ(res->body, "from the mirror");
}

TEST_F(ServiceDoubleTest, LateHeadAndLateBody) {
  // The delays are far longer than any run: the client's limit or release_delays() ends them.
  service.set_scenario("/api/public/bootstrap", Scenario::late_head(10min));
  auto impatient = client();
  // A one-second read limit ends the wait with a Read error long before the ten-minute head delay.
  impatient.set_read_timeout(1s);
  auto res = impatient.Get("/api/public/bootstrap");
  EXPECT_FALSE(res);
  EXPECT_EQ(res.error(), httplib::Error::Read);
  // Lets the held answer finish now instead of after the delay.
  service.release_delays();

  // The head comes at once and the body waits: it is released only once the head is here.
  service.set_scenario("/api/public/bootstrap", Scenario::late_body(10min));
  std::string body;
  res = client().Get(
      "/api/public/bootstrap",
      [&](const httplib::Response&) {
        service.release_delays();
        return true;
      },
      [&](const char* data, std::size_t size) {
        body.append(data, size);
        return true;
      });
  ASSERT_TRUE(res) << httplib::to_string(res.error());
  EXPECT_EQ(res->status, 200);
  EXPECT_NE(body.find("\"nodes\""), std::string::npos);
}

TEST_F(ServiceDoubleTest, StopCutsADelayShort) {
  service.set_scenario("/api/public/bootstrap", Scenario::late_head(10min));
  // The request runs on another thread with a 20-minute read limit, so only the double's stop can
  // end it in time.
  auto pending = std::async(std::launch::async, [this] {
    auto c = client();
    c.set_read_timeout(20min);
    return c.Get("/api/public/bootstrap");
  });
  while (service.log().empty()) std::this_thread::sleep_for(10ms);
  const auto start = std::chrono::steady_clock::now();
  service.stop();
  // Far below the delay: the stop did not wait for it.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2min);
  // Waits for the client thread to return; its result is not checked.
  pending.wait();
}

TEST(ServiceDoubleLifetime, StopRightAfterStartNeverHangs) {
  // A double that serves nothing must still stop (and restart) at once.
  for (int round = 0; round < 20; ++round) {
    // Detached, so that a hang fails the test instead of blocking it.
    std::promise<bool> outcome;
    auto stopped = outcome.get_future();
    // The thread owns the promise and sets it only after start, stop and a second start have all
    // returned.
    std::thread([outcome = std::move(outcome)]() mutable {
      ServiceDouble service;
      bool ok = service.start();
      service.stop();
      ok = ok && service.start();  // the destructor stops it again
      outcome.set_value(ok);
    }).detach();
    // Two minutes bound each round; a hang shows up as a timeout naming that round.
    ASSERT_EQ(stopped.wait_for(2min), std::future_status::ready) << "round " << round;
    EXPECT_TRUE(stopped.get());
  }
}

TEST(ServiceDoubleRefused, HeldPortRefusesConnections) {
  // Holds a port on which connections are refused; the client should see a connection error rather
  // than any answer.
  const qn::test::RefusedPort refused;
  ASSERT_GT(refused.port(), 0);
  httplib::Client c("127.0.0.1", refused.port());
  // The two-second limit bounds the wait in case the connection is not refused at once.
  c.set_connection_timeout(2s);
  auto res = c.Get("/api/public/bootstrap");
  EXPECT_FALSE(res);
  EXPECT_EQ(res.error(), httplib::Error::Connection);
}

TEST(ServiceDoubleHttps, ServesWithTheTestAuthorityOnly) {
  ServiceDoubleOptions options;
  options.https = true;
  ServiceDouble service(options);
  ASSERT_TRUE(service.start());
  ASSERT_EQ(service.base_url().rfind("https://127.0.0.1:", 0), 0u);

  httplib::Client trusting(service.base_url());
  trusting.set_ca_cert_path(service.ca_cert_path());
  auto res = trusting.Get("/api/public/bootstrap");
  ASSERT_TRUE(res) << httplib::to_string(res.error());
  EXPECT_EQ(res->status, 200);
  // The catalogue's download URL is built from the base URL, so it also carries the https address.
  EXPECT_NE(res->body.find("https://127.0.0.1:"), std::string::npos);

  httplib::Client stranger(service.base_url());
  // The system bundle does not contain the test authority, so verification of the double's
  // certificate fails.
  stranger.set_ca_cert_path("/etc/ssl/certs/ca-certificates.crt");
  res = stranger.Get("/api/public/bootstrap");
  EXPECT_FALSE(res);
  EXPECT_EQ(res.error(), httplib::Error::SSLServerVerification);
}

}  // namespace
