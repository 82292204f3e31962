/*
 * Checks how the updater's settings come together from the built-in ones and the user's config,
 * and how placeholders in an endpoint are filled. Three outcomes are kept apart: an error for an
 * unusable endpoint, an empty value when updates are off, and an updater otherwise. The off switch
 * comes first, so a bad endpoint does no harm while updates are disabled.
 */
#include "update/updater.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "update/release_check.hpp"

namespace tovane::update {
namespace {

// Its endpoint differs from those in the rows, so a test can tell which of the two was used.
framework::updater_settings built_in() { return {{"https://updates.example/desktop/latest.json"}, "a2V5"}; }

// An endpoint in the config replaces the built-in one and must parse as an https URL. An empty
// text counts as a setting that fails to parse, not as no setting.
TEST(BuildUpdater, EndpointSettingsGiveTheParserAndProtocolTexts) {
  const std::string insecure = "The configured updater endpoint must use a secure protocol like `https`.";
  struct row {
    std::string endpoint;
    std::string answer;  // the endpoint the updater asks, or the error text
    bool ok;
  };
  // clang-format off
  const std::vector<row> rows = {
      {"", "update_endpoint: relative URL without a base", false},
      {"  HTTPS://127.0.0.1:8443/latest.json  ", "https://127.0.0.1:8443/latest.json", true},
      {"https://127.0.0.1:443/latest.json", "https://127.0.0.1/latest.json", true},
      {"https://", "update_endpoint: empty host", false},
      {"http://127.0.0.1/latest.json", insecure, false},
      {"ftp://127.0.0.1/latest.json", insecure, false},
      {"javascript:alert(1)", insecure, false},
      {"127.0.0.1/x", "update_endpoint: relative URL without a base", false},
      {"https://exa mple/", "update_endpoint: invalid domain character", false},
      {"https://h:99999/", "update_endpoint: invalid port number", false},
      {"https://1.2.3.256/", "update_endpoint: invalid IPv4 address", false},
      {"https://[::1/", "update_endpoint: invalid IPv6 address", false},
      {"https://b\xC3\xBC" "cher.example/", "update_endpoint: invalid international domain name", false},
  };
  // clang-format on
  for (const auto& r : rows) {
    SCOPED_TRACE(r.endpoint);
    config::AppConfig c;
    c.update_endpoint = r.endpoint;
    const auto built = build_updater(built_in(), "2.1.15", c, check_timeout);
    ASSERT_EQ(static_cast<bool>(built), r.ok) << (built ? "" : built.error());
    if (!r.ok) {
      // Compared in full: parser errors carry the update_endpoint prefix, the protocol error does
      // not.
      EXPECT_EQ(built.error(), r.answer);
      continue;
    }
    ASSERT_TRUE(built->has_value());
    // The answer is the normalized URL: outer spaces are dropped, the scheme is in lower case, and
    // the default port 443 disappears while 8443 stays.
    EXPECT_EQ((*built)->endpoints, std::vector<std::string>{r.answer}) << "the built-in endpoint is not kept";
    EXPECT_EQ((*built)->timeout, net::duration(check_timeout));
    EXPECT_EQ((*built)->pubkey, "a2V5");
    EXPECT_EQ((*built)->current_version, "2.1.15");

    // With updates off no endpoint counts: there is no updater and no error.
    c.check_updates = false;
    const auto off = build_updater(built_in(), "2.1.15", c, check_timeout);
    ASSERT_TRUE(off);
    EXPECT_FALSE(off->has_value());
  }
  // The loop above leaves the bad endpoints before its check with updates off, so they are all
  // tried here.
  for (const auto& r : rows) {
    config::AppConfig c;
    c.check_updates = false;
    c.update_endpoint = r.endpoint;
    const auto off = build_updater(built_in(), "2.1.15", c, std::nullopt);
    ASSERT_TRUE(off) << r.endpoint;
    EXPECT_FALSE(off->has_value());
  }
}

TEST(BuildUpdater, WithoutASettingTheBuiltInEndpointIsAskedAndAnInstallationHasNoTimeOut) {
  const auto built = build_updater(built_in(), "2.1.15", config::AppConfig{}, std::nullopt);
  ASSERT_TRUE(built && built->has_value());
  EXPECT_EQ((*built)->endpoints, built_in().endpoints);
  // No time limit was passed in, and none is filled in by default.
  EXPECT_FALSE((*built)->timeout.has_value());
  EXPECT_EQ(check_timeout, std::chrono::seconds(20));

  // Settings without an endpoint, and none in the config, give an error rather than an empty
  // updater.
  const auto empty = build_updater(framework::updater_settings{}, "2.1.15", config::AppConfig{}, std::nullopt);
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error(), "Updater does not have any endpoints set.");
  EXPECT_EQ(updater_user_agent("2.1.15"), "tovane-updater/2.1.15");
}

// %7B%7B and %7D%7D are the encoded braces, so the path of the endpoint holds the same
// placeholders as its query.
TEST(FillPlaceholders, ReplacesPlainAndEncodedFormsAndEncodesThePlusOfTheVersion) {
  updater u;
  // A bare + in a query is commonly read as a space, so it has to arrive as %2B.
  u.current_version = "2.1.15+build.7";
  const std::string endpoint =
      "https://h/%7B%7Btarget%7D%7D/%7B%7Barch%7D%7D/%7B%7Bcurrent_version%7D%7D/"
      "%7B%7Bbundle_type%7D%7D?v={{current_version}}&t={{target}}&k={{bundle_type}}";
  // No bundle type is set yet, which is written as unknown.
  EXPECT_EQ(fill_placeholders(endpoint, u),
            "https://h/windows/x86_64/2.1.15%2Bbuild.7/unknown?v=2.1.15%2Bbuild.7&t=windows&k=unknown");
  u.bundle_type = "nsis";
  // A control character and a two-byte UTF-8 letter: each byte is encoded on its own, while the
  // dots and the hyphen stay as they are.
  u.current_version = "2.1.15-\x01\xC3\xA9";
  EXPECT_EQ(fill_placeholders("https://h/?k={{bundle_type}}&v={{current_version}}", u),
            "https://h/?k=nsis&v=2.1.15-%01%C3%A9");
}

}  // namespace
}  // namespace tovane::update
