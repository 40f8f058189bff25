// The installer download and install flows against the service double's
// installer endpoint and the wgsim installer.

#include "wireguard/installer_flow.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "platform/os_string.hpp"
#include "service_double/service_double.hpp"
#include "wgsim_fixture.hpp"

namespace qn {
namespace {

using testing::Scenario;
using testing::ServiceDouble;
using wgsim::Sandbox;

std::string slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

class Verifier final : public platform::SignatureVerifier {
 public:
  explicit Verifier(bool accept) : accept_(accept) {}
  std::expected<void, AppError> verify(const std::filesystem::path&) const override {
    if (accept_) return {};
    return std::unexpected(platform::installer_signature_invalid("not signed"));
  }

 private:
  bool accept_;
};

class InstallerFlow : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server.start());
    // The double's stop() hangs when it comes before its listener runs: make sure it runs.
    auto client = platform::HttpClient::create();
    ASSERT_TRUE(client);
    ASSERT_TRUE(client->get(server.base_url() + "/api/public/bootstrap"));
    server.clear_log();
    server.set_installer_bytes("MZ installer bytes");
    // The fallback stands in for the official address; the primary lies on the API host.
    sources.fallback_url = server.base_url() + "/official/wireguard-installer.exe";
    server.set_scenario("/official/wireguard-installer.exe",
                        Scenario::reply(200, "MZ official installer", "application/octet-stream"));
  }
  std::string installer_url() const {
    return server.base_url() + std::string(ServiceDouble::installer_path);
  }
  // An address on the built-in API host that nobody answers.
  static std::string unreachable_api_address() {
    return "http://127.0.0.1:" + std::to_string(ServiceDouble::free_port()) + "/cdn/" +
           std::string(DEFAULT_API_HOST) + "/wireguard-installer.exe";
  }
  std::size_t requests_to(std::string_view path) const {
    std::size_t count = 0;
    for (const auto& request : server.log()) count += request.path == path;
    return count;
  }

  Sandbox sandbox;
  ServiceDouble server;
  InstallerSources sources;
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
  EXPECT_TRUE(server.log().empty());
}

TEST_F(InstallerFlow, DownloadsFromTheCatalogueAddress) {
  auto status = download_wireguard_installer(backend, installer_url(), {}, sources);
  ASSERT_TRUE(status) << status.error().details.value_or("");
  EXPECT_TRUE(status->installer_cached);
  EXPECT_FALSE(status->installed);
  EXPECT_EQ(status->installer_path, platform::display_path(sandbox.installer_path()));
  EXPECT_EQ(status->download_url, installer_url());
  EXPECT_EQ(slurp(sandbox.installer_path()), "MZ installer bytes");
  EXPECT_EQ(requests_to(ServiceDouble::installer_path), 1u);
  EXPECT_EQ(requests_to("/official/wireguard-installer.exe"), 0u);
}

TEST_F(InstallerFlow, AnyStatusBelow400IsAccepted) {
  server.set_scenario(std::string(ServiceDouble::installer_path), Scenario::reply(204, ""));
  std::filesystem::create_directories(sandbox.installer_path().parent_path());
  std::ofstream(sandbox.installer_path()) << "old";
  auto status = download_wireguard_installer(backend, installer_url(), {}, sources);
  ASSERT_TRUE(status) << status.error().details.value_or("");
  EXPECT_TRUE(status->installer_cached);
  EXPECT_EQ(slurp(sandbox.installer_path()), "");
}

TEST_F(InstallerFlow, OtherHostFailsWithoutFallbackAndWritesNothing) {
  server.set_scenario(std::string(ServiceDouble::installer_path), Scenario::error(404));
  auto result = download_wireguard_installer(backend, installer_url(), {}, sources);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().code, "wireguard_download_failed");
  EXPECT_EQ(result.error().message, "Failed to download the WireGuard installer.");
  ASSERT_TRUE(result.error().details);
  EXPECT_NE(result.error().details->find("404 Not Found"), std::string::npos)
      << *result.error().details;
  EXPECT_TRUE(result.error().details->ends_with(" for url (" + installer_url() + ")"));
  EXPECT_TRUE(result.error().retryable);
  EXPECT_EQ(requests_to("/official/wireguard-installer.exe"), 0u);
  EXPECT_FALSE(std::filesystem::exists(sandbox.installer_path()));
}

TEST_F(InstallerFlow, ApiHostAddressFallsBackToTheOfficialSource) {
  const std::string primary = unreachable_api_address();
  auto status = download_wireguard_installer(backend, primary, {}, sources);
  ASSERT_TRUE(status) << status.error().details.value_or("");
  EXPECT_TRUE(status->installer_cached);
  EXPECT_EQ(status->download_url, primary);
  EXPECT_EQ(slurp(sandbox.installer_path()), "MZ official installer");
  EXPECT_EQ(requests_to("/official/wireguard-installer.exe"), 1u);
}

TEST_F(InstallerFlow, BothAttemptsFailingKeepsTheEarlierInstaller) {
  std::filesystem::create_directories(sandbox.installer_path().parent_path());
  std::ofstream(sandbox.installer_path()) << "earlier";
  server.set_scenario("/official/wireguard-installer.exe", Scenario::error(500));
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
  EXPECT_NE(fallback.find("500 Internal Server Error"), std::string::npos) << fallback;
  EXPECT_EQ(fallback.find('\n'), std::string::npos);
  EXPECT_EQ(slurp(sandbox.installer_path()), "earlier");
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
  server.clear_log();
  auto folder = download_wireguard_installer(backend, installer_url(), {}, sources);
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().code, "io_error");
  EXPECT_TRUE(server.log().empty());
}

TEST_F(InstallerFlow, DownloadThenInstall) {
  EXPECT_EQ(install_downloaded_wireguard(backend, installer_url(), Verifier(true)).error(),
            errors::wireguard_installer_missing());

  server.set_installer_bytes(slurp(Sandbox::simulator()));
  ASSERT_TRUE(download_wireguard_installer(backend, installer_url(), {}, sources));
  // Windows runs any file; POSIX needs the execute bit that a download lacks.
  std::filesystem::permissions(sandbox.installer_path(), std::filesystem::perms::owner_exec,
                               std::filesystem::perm_options::add);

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
  EXPECT_EQ(sandbox.invocations("powershell.exe").size(), 1u);
  EXPECT_TRUE(backend.health().ready);
}

}  // namespace
}  // namespace qn
