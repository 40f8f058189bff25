/*
 * Checks that libcurl initialises globally, names Schannel as its TLS backend with the SSL feature
 * bit set, and can create and free an easy handle.
 */
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <string_view>

namespace {

// The static libcurl of the Windows build: linked, TLS through Schannel.
TEST(WindowsCurl, StaticSchannelBuild) {
  ASSERT_EQ(curl_global_init(CURL_GLOBAL_DEFAULT), CURLE_OK);
  const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
  ASSERT_NE(info, nullptr);
  // This must pass before the next line, because building a string_view from a null pointer is
  // undefined.
  ASSERT_NE(info->ssl_version, nullptr);
  EXPECT_NE(std::string_view(info->ssl_version).find("Schannel"), std::string_view::npos)
      << info->ssl_version;
  EXPECT_TRUE(info->features & CURL_VERSION_SSL);
  CURL* easy = curl_easy_init();
  ASSERT_NE(easy, nullptr);
  curl_easy_cleanup(easy);
  curl_global_cleanup();
}

}  // namespace
