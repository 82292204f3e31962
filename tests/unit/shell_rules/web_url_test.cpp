/*
 * Checks the web address parser on a table of inputs, each giving either the normalised address or
 * an exact error text.
 */
#include "lib/web_url.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tovane {
namespace {

TEST(WebUrl, SerialisesHttpAddressesAndAnswersTheParserTexts) {
  struct row {
    std::string input;
    std::string answer;  // the serialised address, or the error text
    bool ok;
  };
  const std::vector<row> rows = {
      {"http://localhost:8765/", "http://localhost:8765/", true},
      {"http://localhost:8765", "http://localhost:8765/", true},
      {"HTTP://LocalHost:8765/App?q=A#Top", "http://localhost:8765/App?q=A#Top", true},
      {"https://127.0.0.1:443/", "https://127.0.0.1/", true},
      {"http://127.0.0.1:080/x", "http://127.0.0.1/x", true},
      {"  http://127.0.0.1:9/\n", "http://127.0.0.1:9/", true},
      {"http://[::1]:8765/", "http://[::1]:8765/", true},
      {"http://127.1:5/", "http://127.0.0.1:5/", true},
      {"http://0x7f.0.0.010/", "http://127.0.0.8/", true},
      {"http://2130706433/", "http://127.0.0.1/", true},
      {"http://1.2.3.4.5/", "invalid IPv4 address", false},
      {"http://1.2.3.09/", "invalid IPv4 address", false},
      {"http://localhost/a/./b/../c", "http://localhost/a/c", true},
      {"http://localhost/a b", "http://localhost/a%20b", true},
      {"http:\\\\localhost\\x", "http://localhost/x", true},
      {"localhost:8765", "unsupported URL scheme", false},
      {"127.0.0.1:8765", "relative URL without a base", false},
      {"/api/x", "relative URL without a base", false},
      {"", "relative URL without a base", false},
      {"file:///etc/passwd", "unsupported URL scheme", false},
      {"javascript:alert(1)", "unsupported URL scheme", false},
      {"tovane-app://localhost/index.html", "unsupported URL scheme", false},
      {"http://", "empty host", false},
      {"http://:8765/", "empty host", false},
      {"http://localhost:99999/", "invalid port number", false},
      {"http://localhost:87a/", "invalid port number", false},
      {"http://300.1.1.1/", "invalid IPv4 address", false},
      {"http://[::1/", "invalid IPv6 address", false},
      {"http://exa mple.com/", "invalid domain character", false},
      {"http://a%3Cb/", "invalid domain character", false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.input);
    const auto parsed = lib::parse_web_url(r.input);
    // Must be an ASSERT: the next line reads the value or the error according to `r.ok`, and
    // reading the one that is absent would be invalid.
    ASSERT_EQ(static_cast<bool>(parsed), r.ok);
    EXPECT_EQ(r.ok ? *parsed : parsed.error(), r.answer);
  }
}

}  // namespace
}  // namespace tovane
