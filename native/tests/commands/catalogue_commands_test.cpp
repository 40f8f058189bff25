/*
 * Tests for the catalogue, health, connection-action and diagnostics commands, run against a
 * service double and a sandbox. Each test builds a controller with make_controller and calls the
 * commands directly. Failures are injected per path with set_scenario, and
 * sandbox_->install_wireguard() changes backend readiness partway through a test. The tests then
 * compare what a command returns with the status the controller stored, which status_of reads. The
 * point is to check which results are stored and which are only returned.
 */
#include <gtest/gtest.h>

#include "commands/account_commands.hpp"
#include "commands/catalogue_commands.hpp"
#include "support/controller_fixture.hpp"

namespace qn::test {
namespace {

using qn::testing::Scenario;
using qn::testing::ServiceDouble;

// Clones the status while holding the controller lock, so each assertion compares a snapshot taken
// at one moment instead of reading shared state unguarded.
VpnStatus status_of(const ManagedVpnController& state) {
  return *state.with_lock([](DesktopVpnController& c) { return c.status.clone(); });
}

class CatalogueCommands : public ServiceUser {
 protected:
  // Built from the double's own base URL, so the expected address follows wherever the double is
  // running.
  std::string installer_url() const {
    return service_.base_url() + std::string(ServiceDouble::installer_path);
  }
  // A failed ASSERT inside a void helper ends only this helper, not the calling test.
  void sign_in(const ManagedVpnController& state) {
    ASSERT_TRUE(desktop_login(state, AuthRequest{"demo@quenli.test", "demo-pass-123", std::nullopt,
                                                 std::nullopt, std::nullopt}));
  }
};

// With the bootstrap endpoint answering 503, bootstrap_state still succeeds from local defaults;
// only desktop_get_public_bootstrap reports the failure.
TEST_F(CatalogueCommands, StartUpWithTheServiceDownSendsTwoRequests) {
  service_.set_scenario("/api/public/bootstrap", Scenario::error(503));
  ManagedVpnController state = make_controller();

  auto boot = bootstrap_state(state);
  ASSERT_TRUE(boot);
  EXPECT_EQ(boot->product_name, "QuenliVPN");
  EXPECT_EQ(boot->version, "0.1.0");
  EXPECT_FALSE(boot->runtime_label.empty());
  EXPECT_EQ(boot->platform, "windows");
  EXPECT_EQ(boot->bridge_message, "当前电脑尚未准备好 WireGuard，请先安装后再连接。");
  // No download URL because no catalogue has ever been fetched successfully.
  EXPECT_EQ(boot->api, (ApiConfig{service_.base_url(), std::nullopt}));
  EXPECT_EQ(boot->auth, AuthSnapshot::signed_out());
  EXPECT_FALSE(boot->backend.ready);

  auto catalogue = desktop_get_public_bootstrap(state);
  ASSERT_FALSE(catalogue);
  EXPECT_EQ(catalogue.error(),
            errors::api_request_failed("HTTP status server error (503 Service Unavailable) for "
                                       "url (" +
                                       service_.base_url() + "/api/public/bootstrap)"));
  // Two requests to the bootstrap path in total, across the two calls above.
  EXPECT_EQ(requests_to("/api/public/bootstrap").size(), 2u);

  const VpnStatus status = status_of(state);
  EXPECT_FALSE(status.last_error);
  // The stored message differs from the one bootstrap_state returned, and the failed fetch stored
  // no error.
  EXPECT_EQ(status.bridge_message, "客户端已就绪，请登录后获取你的专属连接配置。");
  EXPECT_EQ(desktop_get_plans(state), std::vector<PlanSummary>{});
  EXPECT_EQ(desktop_get_wireguard_install_status(state)->download_url, std::nullopt);
}

// One good fetch is cached: the plans and the installer address survive the 500s that follow.
TEST_F(CatalogueCommands, ASuccessfulFetchKeepsPlansAndAddressThroughLaterFailures) {
  sandbox_->install_wireguard();
  ManagedVpnController state = make_controller();

  auto catalogue = desktop_get_public_bootstrap(state);
  ASSERT_TRUE(catalogue);
  ASSERT_EQ(catalogue->plans.size(), 3u);
  EXPECT_EQ(catalogue->desktop.wireguard_download_url, installer_url());
  EXPECT_EQ(desktop_get_plans(state), catalogue->plans);

  service_.set_scenario("/api/public/bootstrap", Scenario::error(500));
  auto boot = bootstrap_state(state);
  ASSERT_TRUE(boot);
  EXPECT_EQ(boot->api.wireguard_download_url, installer_url());
  EXPECT_EQ(boot->bridge_message, "WireGuard 已就绪，登录后即可开始连接。");
  EXPECT_EQ(desktop_get_plans(state), catalogue->plans);
  EXPECT_FALSE(desktop_get_public_bootstrap(state));
  EXPECT_EQ(desktop_get_plans(state), catalogue->plans);

  auto install = desktop_get_wireguard_install_status(state);
  ASSERT_TRUE(install);
  EXPECT_TRUE(install->installed);
  // Installed, yet nothing has been downloaded, so the installer is not cached.
  EXPECT_FALSE(install->installer_cached);
  EXPECT_EQ(install->download_url, installer_url());
}

// Signing in changes only the returned message; the stored message stays the initial one, and only
// backend health is written back.
TEST_F(CatalogueCommands, BootstrapStateTestsTheSessionFirstAndStoresOnlyTheHealth) {
  ManagedVpnController state = make_controller();
  sign_in(state);
  auto boot = bootstrap_state(state);
  ASSERT_TRUE(boot);
  EXPECT_EQ(boot->bridge_message, "已登录，可以为当前设备拉取专属 WireGuard 配置。");
  EXPECT_TRUE(boot->auth.logged_in);
  EXPECT_TRUE(boot->auth.token);
  EXPECT_EQ(boot->api.wireguard_download_url, installer_url());
  EXPECT_EQ(status_of(state).bridge_message, "客户端已就绪，请登录后获取你的专属连接配置。");

  // WireGuard installed meanwhile: the fresh report is stored.
  EXPECT_FALSE(status_of(state).backend.ready);
  sandbox_->install_wireguard();
  // Installing between two calls changes the readiness reported by the second, which is then
  // stored as well.
  ASSERT_TRUE(bootstrap_state(state)->backend.ready);
  EXPECT_TRUE(status_of(state).backend.ready);
}

// Health is probed on every call rather than read from a cache, and the latest report is stored.
TEST_F(CatalogueCommands, BackendHealthIsFreshAndStored) {
  ManagedVpnController state = make_controller();
  auto before = vpn_get_backend_health(state);
  ASSERT_TRUE(before);
  EXPECT_FALSE(before->ready);
  sandbox_->install_wireguard();
  auto after = vpn_get_backend_health(state);
  ASSERT_TRUE(after);
  EXPECT_TRUE(after->ready);
  EXPECT_EQ(status_of(state).backend, *after);
}

TEST_F(CatalogueCommands, ConnectionActionChoosesItsMessageAndStoresIt) {
  ManagedVpnController state = make_controller();
  struct Case {
    bool sign_in_first;
    bool install;
    ConnectionActionRequest request;
    std::string message;
  };
  const std::vector<Case> cases = {
      {false, false, {"hk-01", false}, "已准备断开当前 WireGuard 连接。"},
      {false, false, {"hk-01", true}, "请先登录账号后再发起连接。"},
      {true,
       false,
       {"hk-01", true},
       "已收到节点 hk-01 的连接请求，但当前电脑尚未准备好 WireGuard。"},
      {true, false, {"", true}, "已收到节点  的连接请求，但当前电脑尚未准备好 WireGuard。"},
      {true, true, {"jp-1", true}, "已准备连接节点 jp-1，将为当前账号下发专属配置。"},
  };
  // Cases share one controller and run in order, so sign-ins and the installation carry over into
  // later cases; only the last case installs.
  for (const auto& c : cases) {
    if (c.sign_in_first) sign_in(state);
    if (c.install) sandbox_->install_wireguard();
    auto result = request_connection_action(state, c.request);
    ASSERT_TRUE(result);
    // The empty node id is placed into the message as is, which leaves two spaces in the fourth
    // case's text.
    EXPECT_EQ(*result, (ConnectionActionResult{c.request.node_id, c.request.connect, c.message}));
    const VpnStatus status = status_of(state);
    EXPECT_EQ(status.bridge_message, c.message);
    // An action only picks and stores a message; it never leaves the idle phase.
    EXPECT_EQ(status.phase, VpnPhase::idle);
    EXPECT_EQ(status.backend.ready, c.install);
  }
  // Nothing was asked of the service but the sign-ins.
  EXPECT_EQ(service_.log().size(), requests_to("/api/auth/login").size());
}

// A disconnect action while connected leaves the phase, the tunnel and the error untouched.
TEST_F(CatalogueCommands, ConnectionActionWhileConnectedChangesOnlyTheMessage) {
  ManagedVpnController state = make_controller();
  sign_in(state);
  const ActiveTunnel tunnel = recorded_tunnel();
  record_connected(state, tunnel);
  ASSERT_TRUE(request_connection_action(state, {"hk-01", false}));
  const VpnStatus status = status_of(state);
  EXPECT_EQ(status.phase, VpnPhase::connected);
  EXPECT_EQ(status.active_tunnel, tunnel);
  EXPECT_FALSE(status.last_error);
  EXPECT_EQ(status.bridge_message, "已准备断开当前 WireGuard 连接。");
}

TEST_F(CatalogueCommands, DiagnosticsCarryTheControllersTunnelAndStoreNothing) {
  sandbox_->install_wireguard();
  ManagedVpnController state = make_controller();
  const VpnStatus before = status_of(state);

  auto report = vpn_collect_diagnostics(state);
  ASSERT_TRUE(report);
  EXPECT_FALSE(report->active_tunnel);
  EXPECT_EQ(status_of(state), before);

  // With a recorded tunnel the report carries it as recorded, connected flag included.
  const ActiveTunnel tunnel{"hk-01",     "香港 01",
                            "qn-hk-01",  "WireGuardTunnel$qn-hk-01",
                            true,        "/nowhere/qn-hk-01.conf",
                            std::nullopt};
  // Writes the tunnel straight into the status under the lock, without connecting, so the report
  // can be checked against a known value.
  ASSERT_TRUE(state.with_lock([&](DesktopVpnController& c) { c.status.active_tunnel = tunnel; }));
  report = vpn_collect_diagnostics(state);
  ASSERT_TRUE(report);
  EXPECT_EQ(report->active_tunnel, tunnel);
}

}  // namespace
}  // namespace qn::test
