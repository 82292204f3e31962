/*
 * Feeds tables of text to the origin parser, the URL pattern compiler and the window label glob.
 * An origin is scheme, host and port as text, where an empty port stands for the scheme's default.
 * Patterns are compiled once and then asked about whole URLs, whose path, query and fragment do
 * not stand in the way of a match.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "manifest/url_pattern.hpp"
#include "manifest/web_origin.hpp"
#include "manifest/window_glob.hpp"

namespace {

using tovane::manifest::parse_origin;
using tovane::manifest::url_pattern;
using tovane::manifest::web_origin;

// Host letters are lowered and leading zeros dropped, so "LocalHost:08765" reads as localhost and
// 8765. The scheme's own port, or a bare colon, becomes "", while port 80 under https stays "80".
// 65536 is refused as one above the highest port.
TEST(web_origin, reads_and_normalises_or_refuses) {
  struct row {
    std::string_view url;
    std::optional<web_origin> origin;
  };
  const std::vector<row> rows = {
      {"http://localhost:8765/x", web_origin{"http", "localhost", "8765"}},
      {"http://LocalHost:08765", web_origin{"http", "localhost", "8765"}},
      {"http://localhost:80/", web_origin{"http", "localhost", ""}},
      {"http://localhost:/", web_origin{"http", "localhost", ""}},
      {"https://example.org:443/", web_origin{"https", "example.org", ""}},
      {"https://example.org:80/", web_origin{"https", "example.org", "80"}},
      {"http://[::1]:8765/", web_origin{"http", "[::1]", "8765"}},
      {"tovane-app://localhost/index.html", web_origin{"tovane-app", "localhost", ""}},
      {"http://localhost:65536/", std::nullopt},
      {"http://localhost:-1/", std::nullopt},
      {"http://localhost?x", std::nullopt},
      {"http://localhost#x", std::nullopt},
      {"http://localhost\\x", std::nullopt},
      {"http://a@localhost/", std::nullopt},
      {"http:///x", std::nullopt},
      {"http://%6cocalhost/", std::nullopt},
      {"http://local host/", std::nullopt},
      {"http://[::1/", std::nullopt},
      {"http://[::1]x/", std::nullopt},
      {"localhost:8765", std::nullopt},
      {"://localhost/", std::nullopt},
      {"1http://localhost/", std::nullopt},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(std::string(r.url));
    EXPECT_EQ(parse_origin(r.url), r.origin);
  }
}

// Without a port the pattern takes just the scheme's default, so :80 passes and :8765 fails; ":*"
// takes the default port as well as others.
TEST(url_pattern, ports_default_any_or_exact) {
  const auto default_port = url_pattern::compile("http://localhost");
  const auto any_port = url_pattern::compile("http://localhost:*");
  const auto exact = url_pattern::compile("http://127.0.0.1:8765");
  ASSERT_TRUE(default_port && any_port && exact);

  EXPECT_TRUE(default_port->matches("http://localhost/"));
  EXPECT_TRUE(default_port->matches("http://localhost:80/a?b#c"));
  EXPECT_FALSE(default_port->matches("http://localhost:8765/"));
  EXPECT_TRUE(any_port->matches("http://localhost:8765/"));
  EXPECT_TRUE(any_port->matches("http://localhost/"));
  EXPECT_FALSE(any_port->matches("https://localhost/"));
  EXPECT_TRUE(exact->matches("http://127.0.0.1:8765/app"));
  EXPECT_FALSE(exact->matches("http://127.0.0.1:8766/"));
  // The host is compared whole: this one begins with the pattern's host but is a different host.
  EXPECT_FALSE(exact->matches("http://127.0.0.1.nip.io:8765/"));
}

TEST(url_pattern, unsupported_patterns_do_not_compile) {
  for (std::string_view source :
       {"localhost", "http://", "http://localhost:x", "http://localhost/app/*", "http://user@localhost"}) {
    SCOPED_TRACE(std::string(source));
    const auto pattern = url_pattern::compile(source);
    ASSERT_FALSE(pattern.has_value());
    EXPECT_EQ(pattern.error(), "unsupported URL pattern: " + std::string(source));
  }
  EXPECT_TRUE(url_pattern::compile("http://localhost/").has_value());
  EXPECT_TRUE(url_pattern::compile("http://localhost:*/*").has_value());
}

// "*" stands for zero or more characters and "?" for exactly one, so "m?in" needs four characters
// and "mn" fails.
TEST(window_glob, labels_match_exactly_unless_wildcarded) {
  using tovane::manifest::glob_matches;
  EXPECT_TRUE(glob_matches("main", "main"));
  EXPECT_FALSE(glob_matches("main", "main2"));
  EXPECT_FALSE(glob_matches("main", "Main"));
  EXPECT_FALSE(glob_matches("main", ""));
  EXPECT_TRUE(glob_matches("*", ""));
  EXPECT_TRUE(glob_matches("lo*l", "local"));
  EXPECT_TRUE(glob_matches("m?in", "main"));
  EXPECT_FALSE(glob_matches("m?in", "mn"));
  // Here the first star takes "b", the second "n" and the last "na".
  EXPECT_TRUE(glob_matches("*a*a*", "banana"));
}

}  // namespace
