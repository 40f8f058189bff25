/*
 * Tests the API client against a local service double. It checks how the base address is chosen
 * from two environment variables, what a sign-in request puts on the wire, and how every failure
 * maps to one retryable error carrying the client's text. It also covers the head and body time
 * limits, redirects, and when the catalogue's download address is stored. ApiBaseChoice only sets
 * variables through the TempUser fixture's env_. ApiClientTest builds clients on ServiceUser's
 * double and reads back what arrived through requests_to and the service log. A scenario set on a
 * path shapes that path's answers until the scenarios are cleared.
 */
#include <gtest/gtest.h>

#include "api/api_client.hpp"
#include "api/api_defaults.hpp"
#include "support/controller_fixture.hpp"
#include "support/loopback.hpp"

namespace qn::test {
namespace {

using qn::testing::Scenario;
using qn::testing::ServiceDouble;

// Needs no service, only the fixture's env_, which sets or unsets the variables read by
// choose_api_base_url.
class ApiBaseChoice : public TempUser {};

// Each case expects the first usable variable, else DEFAULT_API_BASE. An empty or whitespace-only
// value counts as unset, including a wide space. A value the chooser rejects falls through to the
// next variable. A usable value comes back with its spaces and trailing slash untouched.
TEST_F(ApiBaseChoice, FollowsTheVariablesInOrderAndKeepsTheValueUntrimmed) {
  struct Case {
    std::optional<std::string> primary;
    std::optional<std::string> secondary;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt, std::string(DEFAULT_API_BASE)},
      {" \t ", std::nullopt, std::string(DEFAULT_API_BASE)},
      {"\xE3\x80\x80", std::nullopt, std::string(DEFAULT_API_BASE)},  // ideographic space
      {std::nullopt, "https://second.test", "https://second.test"},
      {"", "https://second.test", "https://second.test"},
      {"https://first.test", "https://second.test", "https://first.test"},
      {"  https://first.test/ ", std::nullopt, "  https://first.test/ "},
      {"https://bad\xff.test", "https://second.test", "https://second.test"},
      {"https://bad\xff.test", std::nullopt, std::string(DEFAULT_API_BASE)},
  };
  // Both variables are set on every pass, so no value from the previous case leaks into the next.
  for (const auto& c : cases) {
    env_.set("QN_VPN_API_BASE", c.primary);
    env_.set("ZUVEDUV_API_BASE", c.secondary);
    EXPECT_EQ(choose_api_base_url(), c.expected)
        << c.primary.value_or("<unset>") << " / " << c.secondary.value_or("<unset>");
  }
}

// Every client uses the fixture's HTTP options. A failed create throws, so the test stops instead
// of going on without a client.
class ApiClientTest : public ServiceUser {
 protected:
  ApiClient client(std::string base) {
    auto made = ApiClient::create_with_base(std::move(base), options().http);
    if (!made) throw std::runtime_error(made.error().description);
    return std::move(*made);
  }
  // The no-argument form aims at the running double; the string form lets a test use a refused
  // port or a slash-ended base.
  ApiClient client() { return client(service_.base_url()); }

  // Members are emplaced as email, password, then deviceFingerprint; the sign-in test expects them
  // sent sorted by byte, fingerprint first.
  static json::Value login_body(std::string password) {
    json::Object body;
    body.emplace("email", json::Value("demo@quenli.test"));
    body.emplace("password", json::Value(std::move(password)));
    body.emplace("deviceFingerprint", json::Value("win-test"));
    return json::Value(std::move(body));
  }
};

// create takes its base from the environment the fixture points at the double. No catalogue has
// been fetched yet, so there is no download address.
TEST_F(ApiClientTest, TakesTheBaseFromTheEnvironment) {
  auto made = ApiClient::create(options().http);
  ASSERT_TRUE(made);
  EXPECT_EQ(made->base_url, service_.base_url());
  EXPECT_FALSE(made->wireguard_download_url);
}

// The body must be compact JSON with sorted members, sent with a JSON content type, a wildcard
// Accept and no Authorization header.
TEST_F(ApiClientTest, SignInSendsTheBodyInByteOrderWithoutAuthorization) {
  ApiClient api = client();
  auto answer = api.post_auth(API_PATH_LOGIN, login_body("demo-pass-123"));
  ASSERT_TRUE(answer) << answer.error().details.value_or("");
  EXPECT_FALSE(answer->token.empty());
  EXPECT_EQ(answer->user.email, "demo@quenli.test");

  const auto sent = requests_to("/api/auth/login");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].method, "POST");
  EXPECT_EQ(
      sent[0].body,
      R"({"deviceFingerprint":"win-test","email":"demo@quenli.test","password":"demo-pass-123"})");
  EXPECT_EQ(sent[0].header("Content-Type"), "application/json");
  EXPECT_EQ(sent[0].header("Accept"), "*/*");
  EXPECT_FALSE(sent[0].header("Authorization"));
}

// With no scenario, the double itself refuses the wrong password with 401. A status error names
// the status and the URL. An empty 204, a record of the wrong shape and HTML all give the same
// decoding text. Eleven redirects fail, while the redirect test shows that ten succeed.
TEST_F(ApiClientTest, EveryKindOfFailureBecomesApiRequestFailedWithTheClientsText) {
  const std::string base = service_.base_url();
  struct Case {
    std::string name;
    std::optional<Scenario> scenario;
    std::string details;
  };
  const std::vector<Case> cases = {
      {"401", std::nullopt,
       "HTTP status client error (401 Unauthorized) for url (" + base + "/api/auth/login)"},
      {"500 with a JSON body", Scenario::error(500, "boom"),
       "HTTP status server error (500 Internal Server Error) for url (" + base +
           "/api/auth/login)"},
      {"404", Scenario::error(404),
       "HTTP status client error (404 Not Found) for url (" + base + "/api/auth/login)"},
      {"204", Scenario::reply(204, ""), "error decoding response body"},
      {"not the record", Scenario::reply(200, R"({"token":"t"})"), "error decoding response body"},
      {"not JSON", Scenario::reply(200, "<html>", "text/html"), "error decoding response body"},
      {"too many redirects", Scenario::redirects(11),
       "error following redirect for url (" + base + "/__redirect/1/api/auth/login)"},
  };
  for (const auto& c : cases) {
    // Cleared on each pass so one case's scenario cannot answer the next, and a fresh client is
    // built each time.
    service_.clear_scenarios();
    if (c.scenario) service_.set_scenario("/api/auth/login", *c.scenario);
    ApiClient api = client();
    auto answer = api.post_auth(API_PATH_LOGIN, login_body("wrong"));
    ASSERT_FALSE(answer) << c.name;
    EXPECT_EQ(answer.error(), errors::api_request_failed(c.details)) << c.name;
    EXPECT_TRUE(answer.error().retryable);
    EXPECT_EQ(answer.error().message, "The desktop app could not complete the API request.");
  }
}

TEST_F(ApiClientTest, UnreachableServiceIsErrorSendingRequest) {
  // Nothing listens on this port, so the request fails before any answer and the text is the
  // sending error rather than a status.
  const test::RefusedPort refused;
  const std::string base = refused.base_url();
  ApiClient api = client(base);
  auto answer = api.fetch_public_bootstrap();
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().details,
            "error sending request for url (" + base + "/api/public/bootstrap)");
}

TEST_F(ApiClientTest, ALateHeadOrBodyFailsWithinTheLimits) {
  using namespace std::chrono_literals;
  // The delays are far longer than any run, so only the client's limits end the
  // requests; the limit that must not trip is far above a local answer's time.
  const auto api_with = [&](std::chrono::milliseconds head, std::chrono::milliseconds body) {
    // In each half only one limit is short; the other stays at 60 s so it cannot be the one that
    // trips.
    platform::HttpSettings settings;
    settings.head_timeout = head;
    settings.body_timeout = body;
    auto api = ApiClient::create_with_base(service_.base_url(), settings);
    if (!api) throw std::runtime_error(api.error().description);
    return std::move(*api);
  };

  // A ten-minute head against a 1 s head limit: a missing head is reported as a sending error.
  service_.set_scenario("/api/public/bootstrap", Scenario::late_head(10min));
  auto head = api_with(1s, 60s).fetch_public_bootstrap();
  ASSERT_FALSE(head);
  EXPECT_EQ(head.error().details,
            "error sending request for url (" + service_.base_url() + "/api/public/bootstrap)");
  // Releases the held answer so the double is not left waiting when the next scenario starts.
  service_.release_delays();

  service_.set_scenario("/api/public/bootstrap", Scenario::late_body(10min));
  auto api = api_with(60s, 1s);
  auto body = api.fetch_public_bootstrap();
  ASSERT_FALSE(body);
  // A body that stalls after the head is reported as a decoding error, and the failed fetch stores
  // no download address.
  EXPECT_EQ(body.error().details, "error decoding response body");
  EXPECT_FALSE(api.wireguard_download_url);
  service_.release_delays();
}

// After ten hops the real catalogue is parsed; its three plans show that the last answer is the
// one used.
TEST_F(ApiClientTest, RedirectsAreFollowedAndTheFinalAnswerCounts) {
  service_.set_scenario("/api/public/bootstrap", Scenario::redirects(10));
  ApiClient api = client();
  auto payload = api.fetch_public_bootstrap();
  ASSERT_TRUE(payload) << payload.error().details.value_or("");
  EXPECT_EQ(payload->plans.size(), 3u);
}

// Base and path are joined without trimming, so a trailing slash doubles the slash in the target.
// The fetch's result is ignored because only the logged target matters.
TEST_F(ApiClientTest, ABaseEndingInASlashGivesTwoSlashes) {
  ApiClient api = client(service_.base_url() + "/");
  (void)api.fetch_public_bootstrap();
  const auto log = service_.log();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].target, "//api/public/bootstrap");
}

// A 503 leaves the address unset, and a later success sets it to the double's installer path. An
// answer of {} fails to decode and keeps the earlier address. An empty address from the service is
// stored as empty text, not as none.
TEST_F(ApiClientTest, TheCatalogueSetsTheDownloadAddressOnlyOnSuccess) {
  ApiClient api = client();
  service_.set_scenario("/api/public/bootstrap", Scenario::error(503));
  EXPECT_FALSE(api.fetch_public_bootstrap());
  EXPECT_FALSE(api.wireguard_download_url);

  service_.clear_scenarios();
  ASSERT_TRUE(api.fetch_public_bootstrap());
  EXPECT_EQ(api.wireguard_download_url,
            service_.base_url() + std::string(ServiceDouble::installer_path));

  service_.set_scenario("/api/public/bootstrap", Scenario::reply(200, "{}"));
  EXPECT_FALSE(api.fetch_public_bootstrap());
  EXPECT_EQ(api.wireguard_download_url,
            service_.base_url() + std::string(ServiceDouble::installer_path));

  service_.clear_scenarios();
  service_.set_download_url("");
  ASSERT_TRUE(api.fetch_public_bootstrap());
  EXPECT_EQ(api.wireguard_download_url, std::optional<std::string>(""));
  EXPECT_EQ(requests_to("/api/public/bootstrap")[0].method, "GET");
}

}  // namespace
}  // namespace qn::test
