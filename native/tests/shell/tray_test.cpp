/*
 * Checks the tray item two ways: the byte order of its icon pixmap, and how its state follows the
 * session bus and a tray-watcher process. Bus tests run on a private test bus and spin the default
 * GLib main context until the item reaches a state or a 30-second guard passes. Between waits they
 * start and stop the watcher subprocess, and they call the item's D-Bus methods from a second
 * connection to see which of them arrive as clicks.
 */
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <vector>

#include "lib/gtk/status_notifier.hpp"

namespace qn::gtk {
namespace {

TEST(NotifierPixmap, IsAlphaRedGreenBluePerPixel) {
  // A 2×1 icon in RGBA order: each pixel's alpha moves to the front, so 11 22 33 44 becomes 44 11
  // 22 33 and a0 b0 c0 ff becomes ff a0 b0 c0.
  RgbaIcon icon{2, 1, {0x11, 0x22, 0x33, 0x44, 0xa0, 0xb0, 0xc0, 0xff}};
  EXPECT_EQ(argb32_network_order(icon),
            (std::vector<std::uint8_t>{0x44, 0x11, 0x22, 0x33, 0xff, 0xa0, 0xb0, 0xc0}));
}

// Runs the main context until `done` holds; false after the hang guard.
bool spin_until(const std::function<bool()>& done) {
  constexpr gint64 HANG_GUARD_SECONDS = 30;
  gint64 deadline = g_get_monotonic_time() + HANG_GUARD_SECONDS * G_USEC_PER_SEC;
  // A 20 ms source that never stops, so the blocking iteration wakes at least that often to
  // recheck the condition and the deadline even when nothing else is pending.
  guint tick = g_timeout_add(
      20, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  while (!done() && g_get_monotonic_time() < deadline) g_main_context_iteration(nullptr, TRUE);
  g_source_remove(tick);
  // Asks once more, so a condition met on the last iteration before the deadline still counts.
  return done();
}

using State = StatusNotifierItem::State;

struct Item {
  std::vector<MouseButton> clicks;
  // Each button the item reports is appended, so a test can compare the whole sequence of clicks.
  StatusNotifierItem item{{"riz.av.azured", "QuenliVPN", "QuenliVPN", {1, 1, {1, 2, 3, 4}}},
                          [this](MouseButton button) { clicks.push_back(button); },
                          nullptr};

  bool reaches(State state) {
    return spin_until([&] { return item.state() == state; });
  }
};

TEST(StatusNotifierItem, WithoutASessionBusNoHostShowsIt) {
  // Overwrites the address with a socket path that does not exist, so the item's connection
  // attempt fails.
  setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus", 1);
  Item item;
  EXPECT_TRUE(item.reaches(State::unavailable)) << "waited for the bus connection to fail";
}

// A session bus of the test's own, with the tray-watcher test double on demand.
class OnSessionBus : public ::testing::Test {
 protected:
  void SetUp() override {
    bus_ = g_test_dbus_new(G_TEST_DBUS_NONE);
    g_test_dbus_up(bus_);
  }
  void TearDown() override {
    stop_watcher();
    g_test_dbus_down(bus_);
    g_object_unref(bus_);
  }
  void start_watcher() {
    watcher_ =
        g_subprocess_new(G_SUBPROCESS_FLAGS_STDOUT_SILENCE, nullptr, QN_TRAY_WATCHER, nullptr);
    // On failure this returns from start_watcher only; the test itself goes on.
    ASSERT_NE(watcher_, nullptr);
  }
  void stop_watcher() {
    if (!watcher_) return;
    // Kills the subprocess and waits until it has exited before the pointer is cleared; clearing
    // makes a second stop, as in TearDown after the test's own, do nothing.
    g_subprocess_force_exit(watcher_);
    g_subprocess_wait(watcher_, nullptr, nullptr);
    g_clear_object(&watcher_);
  }
  // Calls a method of the item from another connection, as a desktop's host does.
  bool call(const std::string& name, const char* method, GVariant* args) {
    // A second connection to the same test bus, registered as a bus client, so the call reaches
    // the item by its bus name the way another process's would.
    GDBusConnection* host = g_dbus_connection_new_for_address_sync(
        g_test_dbus_get_bus_address(bus_),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    if (!host) return false;
    int outcome = 0;  // 0 waiting, 1 answered, 2 failed
    g_dbus_connection_call(
        host, name.c_str(), NOTIFIER_ITEM_PATH, "org.kde.StatusNotifierItem", method, args, nullptr,
        G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          GVariant* reply =
              g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
          *static_cast<int*>(data) = reply ? 1 : 2;
          if (reply) g_variant_unref(reply);
        },
        &outcome);
    // True only when a reply came back; an error reply, such as one for a method the item does not
    // have, counts as a failure, as does the hang guard running out.
    bool answered = spin_until([&] { return outcome != 0; }) && outcome == 1;
    g_object_unref(host);
    return answered;
  }

  GTestDBus* bus_ = nullptr;
  GSubprocess* watcher_ = nullptr;
};

TEST_F(OnSessionBus, WithoutAWatcherNoHostShowsIt) {
  Item item;
  EXPECT_TRUE(item.reaches(State::unavailable)) << "waited for the watcher's name to be absent";
}

TEST_F(OnSessionBus, RegistersWithEachWatcherThatAppears) {
  Item item;
  // The item must first be unavailable, so the later registration is owed to the watcher
  // appearing.
  ASSERT_TRUE(item.reaches(State::unavailable));
  start_watcher();
  EXPECT_TRUE(item.reaches(State::registered)) << "waited for the first watcher";
  stop_watcher();
  EXPECT_TRUE(item.reaches(State::unavailable)) << "waited for the watcher to vanish";
  start_watcher();
  EXPECT_TRUE(item.reaches(State::registered)) << "waited for the next watcher";
}

TEST_F(OnSessionBus, TheHostsActionsArriveAsClicks) {
  start_watcher();
  Item item;
  ASSERT_TRUE(item.reaches(State::registered));
  const std::string& name = item.item.bus_name();
  // Activate, SecondaryActivate and ContextMenu are expected to arrive as left, middle and right
  // clicks, in that order; Scroll is answered without a click, and Quit gets an error reply.
  EXPECT_TRUE(call(name, "Activate", g_variant_new("(ii)", 10, 20)));
  EXPECT_TRUE(call(name, "SecondaryActivate", g_variant_new("(ii)", 10, 20)));
  EXPECT_TRUE(call(name, "ContextMenu", g_variant_new("(ii)", 10, 20)));
  EXPECT_TRUE(call(name, "Scroll", g_variant_new("(is)", 1, "vertical")));
  EXPECT_FALSE(call(name, "Quit", nullptr));
  EXPECT_EQ(item.clicks,
            (std::vector<MouseButton>{MouseButton::left, MouseButton::middle, MouseButton::right}));
}

}  // namespace
}  // namespace qn::gtk
