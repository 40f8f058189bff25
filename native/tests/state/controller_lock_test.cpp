/*
 * Tests the locking rules of ManagedVpnController. An AppError returned from a with_lock body
 * leaves the lock usable. An exception thrown inside with_lock, or one that unwinds past a guard
 * taken with lock(), poisons it. After that, every command tried here, and every copy sharing the
 * same controller, answers state_poisoned. The tests also check that with_lock serialises bodies
 * run from several threads, and that poisoning on one thread is seen on another. The fixture
 * points the service at a refused loopback port, so a stray request cannot reach anything.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

#include "commands/account_commands.hpp"
#include "commands/catalogue_commands.hpp"
#include "support/controller_fixture.hpp"
#include "support/loopback.hpp"

namespace qn::test {
namespace {

// Credentials handed to desktop_login in the poisoned test; only the error that comes back is
// checked.
AuthRequest demo_login() {
  return AuthRequest{"demo@quenli.test", "demo-pass-123", std::nullopt, std::nullopt, std::nullopt};
}

// No service: nothing here may reach one.
class ControllerLock : public TempUser {
 protected:
  void SetUp() override {
    TempUser::SetUp();
    // Set after TempUser::SetUp, which clears QN_VPN_API_BASE, so this value is the one the
    // controller reads. A port that refuses connections makes any request fail at connect time
    // instead of waiting on a time-out.
    env_.set("QN_VPN_API_BASE", refused_.base_url());
  }
  // Stays bound for the whole test, so the port cannot be handed to another program meanwhile.
  const qn::test::RefusedPort refused_;
};

TEST_F(ControllerLock, AnExceptionPoisonsTheLockForEveryLaterCommand) {
  // Starts healthy: the first with_lock below returns an error value and must not poison.
  ManagedVpnController state = make_controller();
  // An AppError leaves the lock healthy.
  auto failed = state.with_lock([](DesktopVpnController&) -> std::expected<int, AppError> {
    return std::unexpected(errors::auth_required());
  });
  EXPECT_EQ(failed.error().code, "auth_required");
  ASSERT_TRUE(desktop_get_auth(state));

  // The body writes to the status before it throws. Nothing reads that write back, because every
  // later access is refused.
  EXPECT_THROW(state.with_lock([](DesktopVpnController& c) -> int {
    c.status.bridge_message = "changed";
    throw std::runtime_error("fault");
  }),
               std::runtime_error);

  // The poisoned error is compared as a whole, so each command must return this exact code and
  // message, not merely fail.
  const AppError poisoned = errors::state_poisoned();
  EXPECT_EQ(poisoned.message, "The desktop VPN controller state is no longer available.");
  EXPECT_EQ(desktop_get_auth(state).error(), poisoned);
  EXPECT_EQ(desktop_login(state, demo_login()).error(), poisoned);
  EXPECT_EQ(desktop_logout(state).error(), poisoned);
  EXPECT_EQ(bootstrap_state(state).error(), poisoned);
  EXPECT_EQ(desktop_get_public_bootstrap(state).error(), poisoned);
  EXPECT_EQ(desktop_get_plans(state).error(), poisoned);
  EXPECT_EQ(vpn_get_backend_health(state).error(), poisoned);
  EXPECT_EQ(vpn_collect_diagnostics(state).error(), poisoned);
  EXPECT_EQ(desktop_get_wireguard_install_status(state).error(), poisoned);
  // A command that takes arguments is refused the same way, before its arguments matter.
  EXPECT_EQ(request_connection_action(state, {"hk-01", true}).error(), poisoned);
  EXPECT_EQ(desktop_send_verification_code(state, {"a@b.c", std::nullopt}).error(), poisoned);
  // A copy shares the poisoned controller.
  ManagedVpnController copy = state;
  // The copy was made after poisoning, yet lock() on it is refused too. Copies therefore share one
  // controller and its poisoned flag, rather than each holding its own state.
  EXPECT_FALSE(copy.lock());
}

TEST_F(ControllerLock, AGuardReleasedDuringAnExceptionPoisonsToo) {
  ManagedVpnController state = make_controller();
  try {
    // A guard that is simply destroyed while the logic_error unwinds must poison, the same as a
    // throw out of with_lock.
    auto guard = state.lock();
    ASSERT_TRUE(guard);
    throw std::logic_error("fault");
  } catch (const std::logic_error&) {
  }
  EXPECT_EQ(state.lock().error(), errors::state_poisoned());
}

TEST_F(ControllerLock, SerialisesOperationsFromSeveralThreads) {
  ManagedVpnController state = make_controller();
  // Counts bodies running at this moment; a body that finds it non-zero on entry means two ran at
  // once.
  std::atomic<int> inside{0};
  // Number of entries that saw another body already inside; it must stay 0.
  std::atomic<int> overlaps{0};
  auto work = [&] {
    ManagedVpnController mine = state;  // the reference a worker owns
    for (int i = 0; i < 200; ++i) {
      auto done = mine.with_lock([&](DesktopVpnController& c) {
        // fetch_add returns the old count, so any value but 0 means another thread held the body
        // concurrently.
        if (inside.fetch_add(1) != 0) overlaps.fetch_add(1);
        c.plans.push_back(PlanSummary{});
        inside.fetch_sub(1);
      });
      // Each with_lock must succeed, since no body throws and the lock never poisons here.
      ASSERT_TRUE(done);
    }
  };
  std::thread a(work), b(work), c(work);
  a.join();
  b.join();
  c.join();
  EXPECT_EQ(overlaps.load(), 0);
  // Three threads times 200 pushes gives 600 plans. Any push lost to an unserialised vector update
  // would show here as a smaller size.
  EXPECT_EQ(desktop_get_plans(state)->size(), 600u);
}

TEST_F(ControllerLock, AThrowOnAWorkerThreadPoisonsForTheEventLoopThread) {
  ManagedVpnController state = make_controller();
  // The thread owns a copy made by value, like a worker holding its own reference to the shared
  // controller.
  std::thread worker([copy = state] {
    try {
      (void)copy.with_lock([](DesktopVpnController&) { throw 42; });
    } catch (int) {
    }
  });
  worker.join();
  // Read on the test's own thread after join, so the poison set by the worker's throw must be
  // visible across threads.
  EXPECT_EQ(desktop_get_auth(state).error().code, "state_poisoned");
}

}  // namespace
}  // namespace qn::test
