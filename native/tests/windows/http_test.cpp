// The HTTP client of the Windows build (libcurl with Schannel) against the
// native service double over HTTPS, which a ctest fixture starts on 127.0.0.1
// (QN_SERVICE_DOUBLE_DIR: its address in `url`, its test authority in `ca.pem`).
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>

#include "platform/env.hpp"
#include "platform/http_client.hpp"
#include "platform/os_string.hpp"
#include "records/json_value.hpp"
#include "support/file_text.hpp"
#include "support/raw_http_server.hpp"

namespace qn::platform {
namespace {

namespace fs = std::filesystem;

class WindowsHttps : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto dir = env_var("QN_SERVICE_DOUBLE_DIR");
    if (!dir) GTEST_SKIP() << "QN_SERVICE_DOUBLE_DIR is not set (the ctest fixture sets it)";
    std::istringstream url(test::read_text(fs::path(*dir) / "url"));
    std::getline(url, base_);
    ca_pem_ = test::read_text(fs::path(*dir) / "ca.pem");
    ASSERT_TRUE(base_.starts_with("https://127.0.0.1:")) << base_;
    ASSERT_FALSE(ca_pem_.empty());
    // Schannel (as curl drives it) matches only DNS names of the certificate,
    // not its IP address entry: the test certificate also names localhost.
    base_.replace(0, std::string_view("https://127.0.0.1").size(), "https://localhost");
  }
  HttpClient trusting_the_test_authority() {
    auto client = HttpClient::create(HttpSettings{.trusted_roots_pem = ca_pem_});
    EXPECT_TRUE(client) << client.error().description;
    return std::move(*client);
  }

  std::string base_;
  std::string ca_pem_;
};

TEST_F(WindowsHttps, GetWithTheGivenRootAndRefusalWithTheBuiltInOnes) {
  auto client = trusting_the_test_authority();
  auto answer = client.get(base_ + "/api/public/bootstrap");
  ASSERT_TRUE(answer) << answer.error().description;
  EXPECT_EQ(answer->status, 200);
  auto catalogue = json::parse(answer->body);
  ASSERT_TRUE(catalogue) << catalogue.error();
  EXPECT_TRUE(catalogue->as_object());

  // The built-in public roots do not include the test authority.
  auto public_roots = HttpClient::create();
  ASSERT_TRUE(public_roots);
  auto refused = public_roots->get(base_ + "/api/public/bootstrap");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().description,
            "error sending request for url (" + base_ + "/api/public/bootstrap)");
}

TEST_F(WindowsHttps, JsonPostWithBearerTokenAndErrorStatus) {
  auto client = trusting_the_test_authority();
  auto login = client.post_json(
      base_ + "/api/auth/login",
      R"({"email":"demo@quenli.test","password":"demo-pass-123","deviceFingerprint":"win-t"})");
  ASSERT_TRUE(login) << login.error().description;
  auto body = json::parse(login->body);
  ASSERT_TRUE(body && body->as_object());
  const auto token = body->as_object()->find("token");
  ASSERT_NE(token, body->as_object()->end());
  ASSERT_TRUE(token->second.as_string());

  // A node of the catalogue to provision.
  auto catalogue = client.get(base_ + "/api/public/bootstrap");
  ASSERT_TRUE(catalogue);
  auto parsed = json::parse(catalogue->body);
  ASSERT_TRUE(parsed && parsed->as_object());
  const auto nodes = parsed->as_object()->find("nodes");
  ASSERT_NE(nodes, parsed->as_object()->end());
  ASSERT_TRUE(nodes->second.as_array() && !nodes->second.as_array()->empty());
  const auto* node = nodes->second.as_array()->front().as_object();
  ASSERT_TRUE(node && node->contains("id") && node->at("id").as_string());

  const std::string session = base_ + "/api/client/session";
  const std::string request = R"({"deviceName":"PC","deviceFingerprint":"win-t",)"
                              R"("platform":"windows","nodeId":")" +
                              *node->at("id").as_string() + "\"}";
  auto unauthorised = client.post_json(session, request);
  ASSERT_FALSE(unauthorised);
  EXPECT_EQ(unauthorised.error().description,
            "HTTP status client error (401 Unauthorized) for url (" + session + ")");

  auto provisioned = client.post_json(session, request,
                                      {{"Authorization", "Bearer " + *token->second.as_string()}});
  ASSERT_TRUE(provisioned) << provisioned.error().description;
  EXPECT_EQ(provisioned->status, 200);
  EXPECT_NE(provisioned->body.find("\"connectProfile\""), std::string::npos) << provisioned->body;
}

// Endless heads and trailers end at the client's limit here too; the server
// only learns that the client hung up, however much it had sent.
TEST(WindowsHttpLimits, EndlessHeadOrTrailersAreRefusedWithTheirTexts) {
  const std::string filler = "X-Filler: " + std::string(100, 'f') + "\r\n";
  struct Case {
    const char* name;
    std::string start;
    bool body_side;
  };
  const Case cases[] = {
      {"head", "HTTP/1.1 200 OK\r\n", false},
      {"trailers",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n"
       "5\r\nhello\r\n0\r\n",
       true},
  };
  set_env_var("no_proxy", L"127.0.0.1,localhost");
  for (const Case& c : cases) {
    test::RawHttpServer server([&](const test::RawHttpServer::Send& send) {
      if (!send(c.start)) return;
      while (send(filler)) {
      }
    });
    {
      auto client = HttpClient::create();
      ASSERT_TRUE(client);
      auto answer = client->get(server.url());
      ASSERT_FALSE(answer) << c.name;
      EXPECT_EQ(answer.error().description,
                c.body_side ? "error decoding response body"
                            : "error sending request for url (" + server.url() + ")")
          << c.name;
    }
    EXPECT_LT(server.sent(), std::size_t{64} << 20) << c.name;
  }
}

}  // namespace
}  // namespace qn::platform
