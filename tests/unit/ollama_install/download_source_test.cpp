/*
 * Checks which download addresses are accepted against a pair of configurable prefixes. A
 * download_sources object supplies the prefixes, and download_url_allowed compares an address with
 * them and also rejects forms that could lead out of the prefix. The tests cover the default
 * prefixes first, then a replaced pair with a local host and port.
 */
#include "ollama_install/download_source.hpp"

#include <gtest/gtest.h>

namespace tovane::ollama_install {
namespace {

TEST(DownloadSource, DefaultPrefixesHaveTheirFixedLengths) {
  const download_sources sources;
  // The count includes the closing slash. That slash ends the host or folder name, so a longer
  // name with the same beginning cannot match.
  EXPECT_EQ(sources.release_prefix.size(), 42u);
  EXPECT_EQ(sources.site_prefix.size(), 19u);
  EXPECT_EQ(ollama_download_page.size(), 27u);
}

TEST(DownloadSource, OnlyPlainAddressesUnderAnAllowedPrefixPass) {
  struct row {
    std::string_view url;
    bool allowed;
  };
  const row rows[] = {
      {"https://github.com/ollama/ollama/releases/download/v0.5.7/ollama-windows-amd64.zip", true},
      {"https://github.com/ollama/ollama/releases/", true},
      {"https://ollama.com/", true},
      {"https://ollama.com/download/ollama-windows-amd64.zip", true},
      {"https://ollama.com/download/x.zip?arch=amd64", true},
      // letter case, scheme and prefix are compared byte for byte
      {"https://GitHub.com/ollama/ollama/releases/download/v1/x.zip", false},
      {"HTTPS://github.com/ollama/ollama/releases/download/v1/x.zip", false},
      {"http://github.com/ollama/ollama/releases/download/v1/x.zip", false},
      {"https://github.com/ollama/ollama/release/x.zip", false},
      {"https://ollama.com", false},
      {"https://github.com.evil.example/ollama/ollama/releases/x", false},
      {"", false},
      // leaving the prefix by dot segments, raw or encoded
      {"https://github.com/ollama/ollama/releases/../../evil/releases/x.zip", false},
      {"https://github.com/ollama/ollama/releases/./download/x.zip", false},
      {"https://github.com/ollama/ollama/releases/%2e%2e/%2E%2E/evil/x.zip", false},
      {"https://github.com/ollama/ollama/releases/.%2e/x.zip", false},
      {"https://github.com/ollama/ollama/releases/download%2f..%2fx.zip", false},
      {"https://github.com/ollama/ollama/releases/download%5C..%5Cx.zip", false},
      {"https://github.com/ollama/ollama/releases/download\\..\\x.zip", false},
      {"https://ollama.com/..", false},
      // not a plain address
      {"https://ollama.com/x.zip#frag", false},
      {"https://ollama.com/x y.zip", false},
  };
  const download_sources sources;
  for (const auto& r : rows) {
    SCOPED_TRACE(r.url);
    EXPECT_EQ(download_url_allowed(r.url, sources), r.allowed);
  }
}

TEST(DownloadSource, ConfiguredHostIsMatchedExactlyWithItsPort) {
  // Setting both fields replaces the defaults instead of adding to them, which is why the public
  // release address is refused below.
  download_sources sources;
  sources.release_prefix = "https://127.0.0.1:4443/ollama/ollama/releases/";
  sources.site_prefix = "https://127.0.0.1:4443/";
  EXPECT_TRUE(download_url_allowed("https://127.0.0.1:4443/ollama/ollama/releases/download/v1/x.tgz", sources));
  // Only the port differs, 4444 against 4443, and that is enough to break the byte-for-byte prefix
  // match.
  EXPECT_FALSE(download_url_allowed("https://127.0.0.1:4444/ollama/ollama/releases/download/v1/x.tgz", sources));
  EXPECT_FALSE(download_url_allowed("https://github.com/ollama/ollama/releases/download/v1/x.tgz", sources));
}

}  // namespace
}  // namespace tovane::ollama_install
