/*
 * Checks what ManagedVpnController::create sets up from the files and environment it finds. That
 * covers the idle starting status with its backend, the stored session, and an array-form session
 * file rewritten in the object form on the next save. It also covers compatibility mode when the
 * VOVED folder or the data folder cannot be used, and removal of leftover temporary files at
 * start-up. Each test runs as a fresh temporary user, with the service double as the service;
 * status_of copies the status out under the lock.
 */
#include <gtest/gtest.h>

#include "commands/account_commands.hpp"
#include "commands/catalogue_commands.hpp"
#include "support/controller_fixture.hpp"

namespace qn::test {
namespace {

AuthRequest demo_login() {
  return AuthRequest{"demo@quenli.test", "demo-pass-123", std::nullopt, std::nullopt, std::nullopt};
}

// Clones the status under the lock so it can be inspected after the guard is gone. The dereference
// relies on the lock not being poisoned.
VpnStatus status_of(const ManagedVpnController& state) {
  return *state.with_lock([](DesktopVpnController& c) { return c.status.clone(); });
}

class Construction : public ServiceUser {};

TEST_F(Construction, StartsIdleWithTheReadyTextAndTheStoredSession) {
  // Written to session.json before create runs, so construction has to load it; the positional
  // fields follow AuthSnapshot's order.
  const AuthSnapshot session{true, "tok", std::nullopt, std::nullopt, "win-1"};
  fs::create_directories(voved());
  write_text(session_file(), json::to_pretty(session));
  // With the simulated WireGuard installed, the backend reports ready.
  sandbox_->install_wireguard();

  ManagedVpnController state = make_controller();
  const VpnStatus status = status_of(state);
  EXPECT_EQ(status.phase, VpnPhase::idle);
  EXPECT_EQ(status.bridge_message, "客户端已就绪，请登录后获取你的专属连接配置。");
  EXPECT_FALSE(status.active_tunnel);
  EXPECT_FALSE(status.last_error);
  EXPECT_EQ(status.backend.provider, "wireguard-windows-tunnel-service");
  EXPECT_TRUE(status.backend.ready);
  EXPECT_EQ(desktop_get_auth(state), session);
  EXPECT_EQ(desktop_get_plans(state), std::vector<PlanSummary>{});
  // Construction makes no service request.
  EXPECT_TRUE(service_.log().empty());
}

TEST_F(Construction, AnArrayFormSessionIsReadAndRewrittenAsTheObjectForm) {
  fs::create_directories(voved());
  // The five fields given as a positional array, all empty; the controller reads this as the
  // signed-out snapshot.
  write_text(session_file(), R"([false, null, null, null, null])");
  ManagedVpnController state = make_controller();
  EXPECT_EQ(desktop_get_auth(state), AuthSnapshot::signed_out());
  // The first sign-in writes the new fingerprint first, in the object form.
  service_.set_scenario("/api/auth/login", qn::testing::Scenario::error(401));
  ASSERT_FALSE(desktop_login(state, demo_login()));
  const AuthSnapshot now = *desktop_get_auth(state);
  ASSERT_TRUE(now.device_fingerprint);
  // The file now holds the pretty object form with camelCase keys, and the fingerprint is the only
  // field set.
  EXPECT_EQ(read_text(session_file()),
            "{\n  \"loggedIn\": false,\n  \"token\": null,\n  \"user\": null,\n"
            "  \"subscription\": null,\n  \"deviceFingerprint\": \"" +
                *now.device_fingerprint + "\"\n}");
}

TEST_F(Construction, AFileNamedVovedGivesCompatibilityMode) {
  // A plain file where the VOVED folder should be keeps the session store from using that folder,
  // which leads to compatibility mode.
  write_text(voved(), "in the way");
  {
    ManagedVpnController state = make_controller();
    EXPECT_EQ(status_of(state).bridge_message, "本地会话存储初始化失败，当前以兼容模式运行。");
    EXPECT_EQ(desktop_get_auth(state), AuthSnapshot::signed_out());
    auto in = desktop_login(state, demo_login());
    ASSERT_TRUE(in);
    // In this mode the saved session goes to voved-session.json under TMPDIR, with owner-only mode
    // 0600, and the blocking file is left as it was.
    EXPECT_EQ(read_text(compat_file()), json::to_pretty(*in));
    EXPECT_EQ(mode_of(compat_file()), 0600u);
    EXPECT_EQ(read_text(voved()), "in the way");
  }
  // The temporary file is never read back.
  ManagedVpnController again = make_controller();
  // A second controller still starts signed out, although the compatibility file exists, because
  // that file is only written.
  EXPECT_EQ(desktop_get_auth(again), AuthSnapshot::signed_out());
  EXPECT_TRUE(fs::exists(compat_file()));
}

TEST_F(Construction, StartUpRemovesWhatKilledSavesAndTunnelWritesLeft) {
  // The leftovers are placed before construction, so the clean-up has to happen during create.
  const Leftovers leftovers(voved(), sandbox_->tunnels_dir(), home_);
  ManagedVpnController state = make_controller();
  leftovers.expect_only_ours_gone();
}

TEST_F(Construction, NoLocalAppDataAlsoGivesCompatibilityMode) {
  // With neither XDG_DATA_HOME nor HOME set, there is no folder for the session store, and the
  // same compatibility text appears.
  env_.set("XDG_DATA_HOME", std::nullopt);
  env_.set("HOME", std::nullopt);
  ManagedVpnController state = make_controller();
  EXPECT_EQ(status_of(state).bridge_message, "本地会话存储初始化失败，当前以兼容模式运行。");
}

}  // namespace
}  // namespace qn::test
