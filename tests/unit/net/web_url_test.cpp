#include "net/web_url.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tovane {
namespace {

TEST(WebUrl, HttpAddressesSerialiseAndOtherSchemesAreRefused) {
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
      {"ftp://example/", "unsupported URL scheme", false},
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
      {"http://b\xC3\xBC" "cher.example/", "invalid international domain name", false},
      {"http://b%C3%BCcher.example/", "invalid international domain name", false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.input);
    const auto parsed = net::parse_http_web_url(r.input);
    ASSERT_EQ(static_cast<bool>(parsed), r.ok);
    EXPECT_EQ(r.ok ? *parsed : parsed.error(), r.answer);
  }
}

TEST(WebUrl, EverySchemeParsesAndKeepsItsSchemeApart) {
  struct row {
    std::string input;
    std::string scheme;  // empty: the input fails
    std::string answer;  // the serialised address, or the error text
  };
  const std::vector<row> rows = {
      {"  HTTPS://127.0.0.1:8443/latest.json  ", "https", "https://127.0.0.1:8443/latest.json"},
      {"https://h/{{current_version}}?v={{arch}}", "https", "https://h/%7B%7Bcurrent_version%7D%7D?v={{arch}}"},
      {"ftp://files.example:21/pub", "ftp", "ftp://files.example/pub"},
      {"wss://h:443/x", "wss", "wss://h/x"},
      {"file:///etc/passwd", "file", "file:///etc/passwd"},
      {"file://localhost/tmp", "file", "file:///tmp"},
      {"javascript:alert(1)", "javascript", "javascript:alert(1)"},
      {"mailto:a@b.example?subject=x y", "mailto", "mailto:a@b.example?subject=x%20y"},
      {"tovane-app://localhost/index.html", "tovane-app", "tovane-app://localhost/index.html"},
      {"foo://h\xC3\xA9:8080/p", "foo", "foo://h%C3%A9:8080/p"},
      {"localhost:8765", "localhost", "localhost:8765"},
      {"https://", "", "empty host"},
      {"https://exa mple/", "", "invalid domain character"},
      {"https://h:99999/", "", "invalid port number"},
      {"https://1.2.3.256/", "", "invalid IPv4 address"},
      {"https://[::1/", "", "invalid IPv6 address"},
      {"https://xn--bcher-kva.example\xE2\x80\x8B/", "", "invalid international domain name"},
      {"foo://a b/", "", "invalid domain character"},
      {"foo://h:port/", "", "invalid port number"},
      {"foo://[zz]/", "", "invalid IPv6 address"},
      {"127.0.0.1/x", "", "relative URL without a base"},
      {"", "", "relative URL without a base"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.input);
    const auto parsed = net::parse_web_url(r.input);
    ASSERT_EQ(static_cast<bool>(parsed), !r.scheme.empty());
    if (parsed) {
      EXPECT_EQ(parsed->scheme, r.scheme);
      EXPECT_EQ(parsed->text, r.answer);
    } else {
      EXPECT_EQ(parsed.error(), r.answer);
    }
  }
}

}  // namespace
}  // namespace tovane
