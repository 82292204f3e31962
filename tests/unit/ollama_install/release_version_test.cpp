/*
 * Checks how a version is read out of a download address, with one table that pairs addresses with
 * the expected version or with none.
 */
#include "ollama_install/release_version.hpp"

#include <gtest/gtest.h>

namespace tovane::ollama_install {
namespace {

TEST(ReleaseVersion, TakesTheSegmentAfterTheFirstDownloadMarker) {
  constexpr std::string_view base = "https://github.com/ollama/ollama/releases";
  struct row {
    std::string url;
    std::optional<std::string> version;
  };
  // Leading v letters of either case are stripped, however many there are, and the rest of the
  // segment is kept as it is, including "-rc1" or a query. Segments such as "latest", "setup.exe",
  // a bare "v" or an empty one give no version. The marker is case-sensitive, and with two markers
  // the first one decides, giving 0.4.0 in the last row.
  const row rows[] = {
      {std::string(base) + "/download/v0.5.7/ollama-windows-amd64.zip", "0.5.7"},
      {std::string(base) + "/download/V0.5.7/ollama-windows-amd64.zip", "0.5.7"},
      {std::string(base) + "/download/vv0.5.7/ollama-windows-amd64.zip", "0.5.7"},
      {"https://ollama.com/download/0.6.1", "0.6.1"},
      {std::string(base) + "/download/v0.5.7-rc1/x.zip", "0.5.7-rc1"},
      {"https://ollama.com/download/v1.2?x=1", "1.2?x=1"},
      {std::string(base) + "/download/latest/x.zip", std::nullopt},
      {"https://ollama.com/download/setup.exe", std::nullopt},
      {std::string(base) + "/download/v/x.zip", std::nullopt},
      {std::string(base) + "/download//x.zip", std::nullopt},
      {std::string(base) + "/download/", std::nullopt},
      {std::string(base) + "/Download/v1.0/x.zip", std::nullopt},
      {"https://ollama.com/x.zip", std::nullopt},
      {std::string(base) + "/download/v0.4.0/download/v0.5.0/x.zip", "0.4.0"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.url);
    EXPECT_EQ(release_version_from_url(r.url), r.version);
  }
}

}  // namespace
}  // namespace tovane::ollama_install
