/*
 * Checks which links the shell accepts: an address must begin with one of eight https origins,
 * byte for byte, and then either end or go on with a slash, question mark or hash. One test walks
 * the origin list itself, the other tries addresses that resemble an allowed one.
 */
#include "lib/link_allowlist.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

namespace {

using tovane::lib::is_url_allowed;

const std::string site = "https://" TOVANE_SITE_HOST;
const std::string docs = "https://www." TOVANE_DOCS_HOST;
const std::string ollama = "https://" TOVANE_OLLAMA_HOST;

TEST(link_allowlist, eight_origins_in_order) {
  const auto origins = tovane::lib::allowed_link_origins();
  const std::vector<std::string> expected = {"https://" TOVANE_SITE_HOST,   "https://www." TOVANE_SITE_HOST,
                                             "https://" TOVANE_DOCS_HOST,   "https://www." TOVANE_DOCS_HOST,
                                             "https://" TOVANE_NUVARO_HOST, "https://www." TOVANE_NUVARO_HOST,
                                             "https://" TOVANE_OLLAMA_HOST, "https://www." TOVANE_OLLAMA_HOST};
  EXPECT_EQ(std::vector<std::string>(origins.begin(), origins.end()), expected);
  for (const auto& origin : origins) {
    SCOPED_TRACE(origin);
    EXPECT_TRUE(is_url_allowed(origin));
    std::string upper = origin;
    // The cast to unsigned char is needed because toupper is undefined for negative values, which
    // a plain char may hold.
    for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_FALSE(is_url_allowed(upper + "/"));
    // Dropping the origin's last character and adding a slash gives a different host, which must
    // not pass as a partial match.
    EXPECT_FALSE(is_url_allowed(origin.substr(0, origin.size() - 1) + "/"));
  }
}

TEST(link_allowlist, exact_prefix_rule_and_look_alikes) {
  struct row {
    std::string url;
    bool allowed;
  };
  // The character after the origin decides. With "@" the allowed host would become mere user
  // information before another host, and with "." it would be the start of a longer name. Even
  // ":443", the default https port, is refused, since the address is compared as text and not
  // normalised first.
  const std::vector<row> rows = {
      {site, true},
      {site + "/", true},
      {site + "/docs/start?x=1#y", true},
      {site + "#top", true},
      {site + "?ref=app", true},
      {docs + "/handleiding", true},
      {ollama + "/download", true},
      {site + ".evil.example", false},
      {site + "evil.example/", false},
      {site + ":443/", false},
      {site + "@evil.example/", false},
      {site + "\\@evil.example", false},
      {site + "%2F", false},
      {site + " ", false},
      {"http://" TOVANE_SITE_HOST "/", false},
      {"HTTPS://" TOVANE_SITE_HOST "/", false},
      {"https://" TOVANE_SITE_HOST "/" + std::string(), true},
      {"https://WWW." TOVANE_SITE_HOST "/", false},
      {"https://evil.example/" TOVANE_SITE_HOST, false},
      {"https://evil.example/?u=" + site, false},
      {"https://evil." TOVANE_SITE_HOST "/", false},
      {" " + site, false},
      {"https://", false},
      {"", false},
      {"ms-settings:storagesense", false},
      {"javascript:alert(1)//" + site, false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.url);
    EXPECT_EQ(is_url_allowed(r.url), r.allowed);
  }
}

}  // namespace
