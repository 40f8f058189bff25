// The installer download and install flows against the service double's
// installer endpoint and the wgsim installer. POSIX runs the double in-process;
// the Windows build talks to the native service-double program that a ctest
// fixture starts on 127.0.0.1 (its address in the file `url` of the folder that
// QN_SERVICE_DOUBLE_DIR names), so its libcurl and Schannel client is
// exercised for real. Cases that steer the double's answers or read its request
// log need the in-process one.

#include "wireguard/installer_flow.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "api/api_defaults.hpp"
#include "platform/env.hpp"
#include "platform/os_string.hpp"
#include "support/file_text.hpp"
#include "support/loopback.hpp"
#include "wgsim_fixture.hpp"

#ifdef _WIN32
#include <winsock2.h>
#else
#include <httplib.h>

#include <atomic>
#include <thread>

#include "service_double/service_double.hpp"
#endif

namespace qn {
namespace {

using test::read_text;
using wgsim::Sandbox;
using namespace std::chrono_literals;

constexpr std::string_view INSTALLER_PATH = "/downloads/wireguard-installer.exe";

// The double that answers the downloads: its installer bytes are the simulator.
class InstallerServer {
 public:
  // False (with the reason) when no double can be had.
  bool start(std::string& why) {
#ifdef _WIN32
    const auto dir = platform::env_var("QN_SERVICE_DOUBLE_DIR");
    if (!dir) {
      why = "QN_SERVICE_DOUBLE_DIR is not set (the Windows build's ctest fixture sets it)";
      return false;
    }
    std::ifstream in(std::filesystem::path(*dir) / "url");
    if (!std::getline(in, base_url_) || base_url_.empty()) {
      why = "no service double address in " + platform::display_text(*dir);
      return false;
    }
    return true;
#else
    server_.set_installer_bytes(read_text(Sandbox::simulator()));
    if (!server_.start()) {
      why = "the service double cannot listen";
      return false;
    }
    base_url_ = server_.base_url();
    return true;
#endif
  }
  const std::string& base_url() const {
    return base_url_;
  }

#ifdef _WIN32
  static constexpr bool in_process = false;
#else
  static constexpr bool in_process = true;
  testing::ServiceDouble& service() {
    return server_;
  }
#endif

 private:
  std::string base_url_;
#ifndef _WIN32
  testing::ServiceDouble server_;
#endif
};

class Verifier final : public platform::SignatureVerifier {
 public:
  explicit Verifier(bool accept) : accept_(accept) {}
  std::expected<platform::VerifiedFile, platform::IoError> verify(
      const std::filesystem::path& file) const override {
    if (accept_) return platform::UncheckedSignatureVerifier().verify(file);
    return std::unexpected(platform::IoError::custom("not signed"));
  }

 private:
  bool accept_;
};

class InstallerFlow : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    if (!server.start(why)) GTEST_SKIP() << why;
    // The fallback stands in for the official address; the primary lies on the API host.
    sources.fallback_url = installer_url() + "?source=official";
  }
  std::string installer_url() const { return server.base_url() + std::string(INSTALLER_PATH); }
  // An address on the double that answers 404.
  std::string missing_url() const { return server.base_url() + "/missing/wireguard-installer.exe"; }
  // An address on the built-in API host that nobody answers.
  std::string unreachable_api_address() const {
    return refused.base_url() + "/cdn/" + std::string(DEFAULT_API_HOST) +
           "/wireguard-installer.exe";
  }
  // The requests of the in-process double to the path and query; nothing elsewhere.
  std::optional<std::size_t> requests_to(std::string_view target) {
#ifndef _WIN32
    std::size_t count = 0;
    for (const auto& request : server.service().log()) count += request.target == target;
    return count;
#else
    (void)target;
    return std::nullopt;
#endif
  }
  std::string installer_bytes() const {
    return read_text(Sandbox::simulator());
  }

  Sandbox sandbox;
  InstallerServer server;
  const test::RefusedPort refused;
  // The shipped host name, so that an address on it makes the download fall back.
  InstallerSources sources{.api_host = std::string(DEFAULT_API_HOST)};
  const DesktopBackend backend = DesktopBackend::windows();
};

TEST_F(InstallerFlow, PreconditionsInOrder) {
  auto no_url = download_wireguard_installer(backend, std::nullopt, {}, sources);
  ASSERT_FALSE(no_url);
  EXPECT_EQ(no_url.error(), errors::download_url_missing());
  EXPECT_FALSE(std::filesystem::exists(sandbox.installer_path().parent_path()));

  const auto unsupported = DesktopBackend::unsupported("linux");
  EXPECT_EQ(download_wireguard_installer(unsupported, installer_url(), {}, sources).error(),
            errors::installer_path_missing());
  EXPECT_EQ(install_downloaded_wireguard(unsupported, installer_url()).error(),
            errors::installer_path_missing());

  wgsim::set_env("LOCALAPPDATA", std::nullopt);
  EXPECT_EQ(download_wireguard_installer(backend, std::nullopt, {}, sources).error(),
            errors::installer_path_missing());
  EXPECT_EQ(install_downloaded_wireguard(backend, installer_url()).error(),
            errors::installer_path_missing());
  EXPECT_EQ(requests_to(INSTALLER_PATH).value_or(0), 0u);
}

TEST_F(InstallerFlow, DownloadsFromTheCatalogueAddress) {
  auto status = download_wireguard_installer(backend, installer_url(), {}, sources);
  ASSERT_TRUE(status) << status.error().details.value_or("");
  EXPECT_TRUE(status->installer_cached);
  EXPECT_FALSE(status->installed);
  EXPECT_EQ(status->installer_path, platform::display_path(sandbox.installer_path()));
  EXPECT_EQ(status->download_url, installer_url());
  EXPECT_EQ(read_text(sandbox.installer_path()), installer_bytes());
  EXPECT_EQ(requests_to(INSTALLER_PATH).value_or(1), 1u);
  EXPECT_EQ(requests_to(std::string(INSTALLER_PATH) + "?source=official").value_or(0), 0u);
#ifndef _WIN32
  // The folders made for the cache (downloads and VOVED) are the user's alone.
  const auto downloads = sandbox.installer_path().parent_path();
  for (const auto& folder : {downloads, downloads.parent_path()})
    EXPECT_EQ(std::filesystem::status(folder).permissions(), std::filesystem::perms::owner_all);
#endif
}

TEST_F(InstallerFlow, AnyStatusBelow400IsAccepted) {
  if (!InstallerServer::in_process) GTEST_SKIP() << "needs the in-process service double";
#ifndef _WIN32
  server.service().set_scenario(std::string(INSTALLER_PATH), testing::Scenario::reply(204, ""));
  std::filesystem::create_directories(sandbox.installer_path().parent_path());
  std::ofstream(sandbox.installer_path()) << "old";
  auto status = download_wireguard_installer(backend, installer_url(), {}, sources);
  ASSERT_TRUE(status) << status.error().details.value_or("");
  EXPECT_TRUE(status->installer_cached);
  EXPECT_EQ(read_text(sandbox.installer_path()), "");
#endif
}

TEST_F(InstallerFlow, OtherHostFailsWithoutFallbackAndWritesNothing) {
  auto result = download_wireguard_installer(backend, missing_url(), {}, sources);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().code, "wireguard_download_failed");
  EXPECT_EQ(result.error().message, "Failed to download the WireGuard installer.");
  ASSERT_TRUE(result.error().details);
  EXPECT_NE(result.error().details->find("404 Not Found"), std::string::npos)
      << *result.error().details;
  EXPECT_TRUE(result.error().details->ends_with(" for url (" + missing_url() + ")"));
  EXPECT_TRUE(result.error().retryable);
  EXPECT_EQ(requests_to(std::string(INSTALLER_PATH) + "?source=official").value_or(0), 0u);
  EXPECT_FALSE(std::filesystem::exists(sandbox.installer_path()));
}

TEST_F(InstallerFlow, ApiHostAddressFallsBackToTheOfficialSource) {
  const std::string primary = unreachable_api_address();
  auto status = download_wireguard_installer(backend, primary, {}, sources);
  ASSERT_TRUE(status) << status.error().details.value_or("");
  EXPECT_TRUE(status->installer_cached);
  EXPECT_EQ(status->download_url, primary);
  EXPECT_EQ(read_text(sandbox.installer_path()), installer_bytes());
  EXPECT_EQ(requests_to(std::string(INSTALLER_PATH) + "?source=official").value_or(1), 1u);
}

TEST_F(InstallerFlow, BothAttemptsFailingKeepsTheEarlierInstaller) {
  std::filesystem::create_directories(sandbox.installer_path().parent_path());
  std::ofstream(sandbox.installer_path()) << "earlier";
  sources.fallback_url = missing_url();
  const std::string primary = unreachable_api_address();
  auto result = download_wireguard_installer(backend, primary, {}, sources);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().code, "wireguard_download_failed");
  EXPECT_EQ(
      result.error().message,
      "Failed to download the WireGuard installer from both product CDN and official source.");
  EXPECT_TRUE(result.error().retryable);
  const std::string& details = *result.error().details;
  const auto split = details.find('\n');
  ASSERT_NE(split, std::string::npos);
  EXPECT_EQ(details.substr(0, split),
            "primary_error=error sending request for url (" + primary + ")");
  const std::string fallback = details.substr(split + 1);
  EXPECT_TRUE(fallback.starts_with("fallback_error=")) << fallback;
  EXPECT_NE(fallback.find("404 Not Found"), std::string::npos) << fallback;
  EXPECT_EQ(fallback.find('\n'), std::string::npos);
  EXPECT_EQ(read_text(sandbox.installer_path()), "earlier");
}

TEST_F(InstallerFlow, FolderOrFileThatCannotBeWrittenIsAnIoError) {
  std::filesystem::create_directories(sandbox.installer_path());  // a folder in its place
  auto result = download_wireguard_installer(backend, installer_url(), {}, sources);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().code, "io_error");
  EXPECT_FALSE(result.error().retryable);

  std::filesystem::remove_all(sandbox.local_app_data());
  std::filesystem::create_directories(sandbox.local_app_data().parent_path());
  std::ofstream(sandbox.local_app_data()) << "not a folder";
  const std::size_t before = requests_to(INSTALLER_PATH).value_or(0);
  auto folder = download_wireguard_installer(backend, installer_url(), {}, sources);
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().code, "io_error");
  EXPECT_EQ(requests_to(INSTALLER_PATH).value_or(0), before);
}

TEST_F(InstallerFlow, DownloadThenInstall) {
  EXPECT_EQ(install_downloaded_wireguard(backend, installer_url(), Verifier(true)).error(),
            errors::wireguard_installer_missing());

  // The cache is written ready to run (POSIX: mode 0755), so the downloaded
  // simulator installs WireGuard as the real installer would.
  ASSERT_TRUE(download_wireguard_installer(backend, installer_url(), {}, sources));
  auto rejected = install_downloaded_wireguard(backend, installer_url(), Verifier(false));
  ASSERT_FALSE(rejected);
  EXPECT_EQ(rejected.error().code, "installer_signature_invalid");
  EXPECT_TRUE(sandbox.invocations().empty());

  sandbox.require_admin();
  auto installed = install_downloaded_wireguard(backend, installer_url(), Verifier(true));
  ASSERT_TRUE(installed) << installed.error().details.value_or("");
  EXPECT_TRUE(installed->installed);
  EXPECT_TRUE(installed->installer_cached);
  EXPECT_EQ(installed->download_url, std::nullopt);
  const auto runs = sandbox.invocations("wireguard-installer.exe");
  ASSERT_EQ(runs.size(), 2u);  // refused, then through the elevated retry
  EXPECT_TRUE(runs[1].elevated);
  EXPECT_EQ(sandbox.invocations("powershell.exe").size(), 1u);
  EXPECT_TRUE(backend.health().ready);
}

TEST_F(InstallerFlow, TheInstallerHasItsOwnLargerSizeLimit) {
  if (!InstallerServer::in_process) GTEST_SKIP() << "needs the in-process service double";
#ifndef _WIN32
  // Beyond what a service answer may be, well within what an installer may.
  const std::string large(platform::MAX_ANSWER_BODY_BYTES + 1, 'i');
  server.service().set_installer_bytes(large);
  auto status = download_wireguard_installer(backend, installer_url(), {}, sources);
  ASSERT_TRUE(status) << status.error().details.value_or("");
  EXPECT_EQ(std::filesystem::file_size(sandbox.installer_path()), large.size());

  // An answer that declares more than the installer limit is refused at once:
  // waiting for the body it holds back would take the whole body time-out.
  std::atomic<bool> released = false;
  httplib::Server oversized;
  oversized.Get("/big.exe", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(MAX_INSTALLER_BYTES + 1, "application/octet-stream",
                             [&](std::size_t, std::size_t, httplib::DataSink&) {
                               while (!released) std::this_thread::sleep_for(1ms);
                               return false;
                             });
  });
  const int port = oversized.bind_to_any_port("127.0.0.1");
  ASSERT_GT(port, 0);
  std::thread serving([&] { oversized.listen_after_bind(); });
  while (!oversized.is_running()) std::this_thread::sleep_for(1ms);
  const std::string big_url = "http://127.0.0.1:" + std::to_string(port) + "/big.exe";
  const auto started = std::chrono::steady_clock::now();
  auto refused = download_wireguard_installer(backend, big_url, {.body_timeout = 60s}, sources);
  const auto took = std::chrono::steady_clock::now() - started;
  released = true;
  oversized.stop();
  serving.join();
  EXPECT_LT(took, 30s);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), errors::wireguard_download_failed("error decoding response body"));
  EXPECT_EQ(std::filesystem::file_size(sandbox.installer_path()), large.size());
#endif
}

#ifdef _WIN32
TEST_F(InstallerFlow, UnsignedDownloadIsNeverStartedByTheSystemCheck) {
  // The simulator carries no Authenticode signature: WinVerifyTrust refuses it.
  ASSERT_TRUE(download_wireguard_installer(backend, installer_url(), {}, sources));
  auto rejected = install_downloaded_wireguard(backend, installer_url());
  ASSERT_FALSE(rejected);
  EXPECT_EQ(rejected.error().code, "installer_signature_invalid");
  EXPECT_FALSE(rejected.error().retryable);
  EXPECT_TRUE(sandbox.invocations().empty());
  EXPECT_TRUE(std::filesystem::exists(sandbox.installer_path()));
}
#endif

}  // namespace
}  // namespace qn
