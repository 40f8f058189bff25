#pragma once

// A temporary user for controller tests: home, Local AppData, temporary folder
// and ProgramFiles (the WireGuard simulator's sandbox) under one fresh folder,
// and the service double as the service. The environment is changed in SetUp,
// before any thread runs, and restored in TearDown.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "records/json_value.hpp"
#include "service_double/service_double.hpp"
#include "state/controller.hpp"
#include "support/file_text.hpp"
#include "wgsim_fixture.hpp"

namespace qn::test {

namespace fs = std::filesystem;

inline void write_text(const fs::path& path, std::string_view text) {
  std::ofstream(path, std::ios::binary) << text;
}

inline unsigned mode_of(const fs::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return 0;
  return info.st_mode & 07777;
}

// A tunnel as the connect flow records it, and the controller put in the
// connected phase with it (no tunnel service behind it).
inline ActiveTunnel recorded_tunnel() {
  return ActiveTunnel{"hk-01",     "香港 01",
                      "qn-hk-01",  "WireGuardTunnel$qn-hk-01",
                      true,        "/nowhere/qn-hk-01.conf",
                      std::nullopt};
}

inline void record_connected(const ManagedVpnController& state, const ActiveTunnel& tunnel) {
  ASSERT_TRUE(state.with_lock([&](DesktopVpnController& c) {
    c.status.phase = VpnPhase::connected;
    c.status.active_tunnel = tunnel.clone();
  }));
}

// What killed private writes leave in the session and tunnel folders (a secret
// each), and what only looks alike: other names, a link to a file of the user's
// and a folder under a temporary's name.
struct Leftovers {
  std::vector<fs::path> ours, others;
  fs::path link, folder, victim;

  Leftovers(const fs::path& voved, const fs::path& tunnels, const fs::path& home)
      : ours{voved / ".session.json.tmp-00112233445566aa",
             tunnels / ".qn-hk-01.conf.tmp-ffffffffffffffff"},
        others{voved / ".other.json.tmp-00112233445566aa", voved / "notes.txt",
               tunnels / ".qn-hk-01.conf.tmp-0123", tunnels / ".qn-hk-01.txt.tmp-0123456789abcdef"},
        link(tunnels / ".qn-jp-01.conf.tmp-1111111111111111"),
        folder(voved / ".session.json.tmp-2222222222222222"),
        victim(home / "victim.txt") {
    fs::create_directories(voved);
    fs::create_directories(tunnels);
    write_text(victim, "precious");
    fs::create_symlink(victim, link);
    fs::create_directories(folder);
    for (const auto& path : others) write_text(path, "keep");
    for (const auto& path : ours) write_text(path, "PrivateKey = secret");
  }
  void expect_only_ours_gone() const {
    for (const auto& path : ours) EXPECT_FALSE(fs::exists(path)) << path;
    for (const auto& path : others) EXPECT_EQ(read_text(path), "keep") << path;
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(read_text(victim), "precious");
    EXPECT_TRUE(fs::is_directory(folder));
  }
};

// Environment variables changed for one test and put back afterwards.
class EnvGuard {
 public:
  void set(const std::string& name, const std::optional<std::string>& value) {
    saved_.emplace_back(name, wgsim::get_env(name));
    wgsim::set_env(name, value);
  }
  void restore() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it)
      wgsim::set_env(it->first, it->second);
    saved_.clear();
  }
  ~EnvGuard() { restore(); }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

class TempUser : public ::testing::Test {
 protected:
  void SetUp() override {
    sandbox_ = std::make_unique<wgsim::Sandbox>();
    home_ = sandbox_->root() / "home";
    temp_ = sandbox_->root() / "tmp";
    fs::create_directories(home_);
    fs::create_directories(temp_);
    env_.set("HOME", wgsim::path_text(home_));
    env_.set("XDG_DATA_HOME", wgsim::path_text(sandbox_->local_app_data()));
    env_.set("TMPDIR", wgsim::path_text(temp_));
    env_.set("QN_VPN_API_BASE", std::nullopt);
    env_.set("ZUVEDUV_API_BASE", std::nullopt);
    env_.set("COMPUTERNAME", std::nullopt);
    // The double is local: no proxy may stand in between.
    env_.set("http_proxy", std::nullopt);
    env_.set("HTTP_PROXY", std::nullopt);
    env_.set("https_proxy", std::nullopt);
    env_.set("HTTPS_PROXY", std::nullopt);
    env_.set("all_proxy", std::nullopt);
    env_.set("ALL_PROXY", std::nullopt);
  }

  void TearDown() override {
    env_.restore();
    sandbox_.reset();
  }

  // Test-only: shorter time-outs so that a hang fails sooner, still far above the time
  // of a local answer on a slow, busy machine.
  static ManagedVpnController::Options options() {
    ManagedVpnController::Options options;
    options.http.head_timeout = std::chrono::seconds(15);
    options.http.body_timeout = std::chrono::seconds(15);
    return options;
  }

  ManagedVpnController make_controller() {
    auto controller = ManagedVpnController::create(options());
    if (!controller) throw std::runtime_error(controller.error());
    return std::move(*controller);
  }

  fs::path voved() const { return sandbox_->local_app_data() / "VOVED"; }
  fs::path session_file() const { return voved() / "session.json"; }
  fs::path compat_file() const { return temp_ / "voved-session.json"; }

  std::unique_ptr<wgsim::Sandbox> sandbox_;
  fs::path home_;
  fs::path temp_;
  EnvGuard env_;
};

// TempUser with the service double running and chosen as the service.
class ServiceUser : public TempUser {
 protected:
  void SetUp() override {
    TempUser::SetUp();
    ASSERT_TRUE(service_.start());
    env_.set("QN_VPN_API_BASE", service_.base_url());
  }
  void TearDown() override {
    service_.stop();
    TempUser::TearDown();
  }

  std::vector<qn::testing::RecordedRequest> requests_to(std::string_view path) const {
    std::vector<qn::testing::RecordedRequest> found;
    for (auto& request : service_.log())
      if (request.path == path) found.push_back(std::move(request));
    return found;
  }

  qn::testing::ServiceDouble service_;
};

}  // namespace qn::test
