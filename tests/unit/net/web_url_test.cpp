/*
 * Tests web address parsing and form encoding, first against fixed tables and then against node.
 * The same address rules are seen through three entry points: parse_http_web_url gives text for
 * http and https only, parse_web_url adds the scheme and accepts others, and parse_web_url_parts
 * splits the address so that serialize() can rebuild it. Failures carry a fixed error text, which
 * the tables compare word for word.
 */
#include "net/web_url.hpp"
#include "net/form_urlencoded.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/skip_or_fail.hpp"
#include "home/temp_home.hpp"
#include "node_runner.hpp"

namespace tovane {
namespace {

TEST(WebUrl, HttpAddressesSerialiseAndOtherSchemesAreRefused) {
  struct row {
    std::string input;
    std::string answer;  // the serialised address, or the error text
    bool ok;
  };
  // clang-format off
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
  // clang-format on
  for (const auto& r : rows) {
    // The input names the failing row, since several rows share one error text.
    SCOPED_TRACE(r.input);
    const auto parsed = net::parse_http_web_url(r.input);
    // A mismatch must end the test here: the next line picks value or error by r.ok and would
    // otherwise read the one that is absent.
    ASSERT_EQ(static_cast<bool>(parsed), r.ok);
    EXPECT_EQ(r.ok ? *parsed : parsed.error(), r.answer);
  }
}

// Here "localhost:8765" succeeds, with everything before the first colon taken as the scheme. Host
// rules depend on the scheme: https refuses a non-ASCII host, while foo percent-encodes it, though
// a space is refused under both.
TEST(WebUrl, EverySchemeParsesAndKeepsItsSchemeApart) {
  struct row {
    std::string input;
    std::string scheme;  // empty: the input fails
    std::string answer;  // the serialised address, or the error text
  };
  // Default ports vanish for their own scheme, 21 for ftp and 443 for wss, while 8443 stays.
  // Braces are escaped in a path but not in a query, so "{{arch}}" after the '?' comes through as
  // written.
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

// Parts hold the normalised form without delimiters: scheme and host in lower case, port empty
// when it is the default, and "/a/../b/./c" reduced to "/b/c".
TEST(WebUrl, GivesTheSerialisedParts) {
  const auto parts = net::parse_web_url_parts("HTTPS://u:p@Login.Example:443/a/../b/./c?x=1&y#frag");
  ASSERT_TRUE(parts) << parts.error();
  EXPECT_EQ(parts->scheme, "https");
  EXPECT_EQ(parts->userinfo, "u:p");
  EXPECT_EQ(parts->host, "login.example");
  EXPECT_EQ(parts->port, "");
  EXPECT_EQ(parts->path, "/b/c");
  EXPECT_EQ(parts->query, "x=1&y");
  EXPECT_EQ(parts->fragment, "frag");
  EXPECT_EQ(parts->serialize(), "https://u:p@login.example/b/c?x=1&y#frag");

  const auto bare = net::parse_web_url_parts("http://127.0.0.1:8080");
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->port, "8080");
  EXPECT_EQ(bare->path, "/");
  EXPECT_EQ(bare->query, std::nullopt);
  EXPECT_EQ(bare->fragment, std::nullopt);
  const auto empty_query = net::parse_web_url_parts("https://x/?#");
  ASSERT_TRUE(empty_query);
  EXPECT_EQ(empty_query->query, "");
  EXPECT_EQ(empty_query->fragment, "");
  EXPECT_EQ(empty_query->serialize(), "https://x/?#");
}

// Form encoding has its own set: '*', '-', '.' and '_' stay bare, '~' is escaped and a space
// becomes '+'.
TEST(FormUrlencoded, EncodesAndDecodesByTheUrlRules) {
  EXPECT_EQ(net::form_encode("aZ09*-._ ~!'()/:?=&+%\u00e9"), "aZ09*-._+%7E%21%27%28%29%2F%3A%3F%3D%26%2B%25%C3%A9");
  EXPECT_EQ(net::form_serialize({{"a b", "c&d"}, {"", ""}}), "a+b=c%26d&=");
  struct row {
    std::string query;
    net::form_pairs pairs;
  };
  // Empty pieces between '&' are dropped, and only the first '=' splits a pair. '+' turns into a
  // space before escapes are decoded, so "a+b%20c%2B" ends in a real plus. Bytes that are not
  // valid UTF-8 become U+FFFD, one for the cut-off sequence E2 82.
  const std::vector<row> rows = {
      {"", {}},
      {"&&a=1&&", {{"a", "1"}}},
      {"a", {{"a", ""}}},
      {"a=b=c", {{"a", "b=c"}}},
      {"=x", {{"", "x"}}},
      {"c=a+b%20c%2B", {{"c", "a b c+"}}},
      {"c=%zz%4", {{"c", "%zz%4"}}},
      {"c=%C3%A9%FF", {{"c", "\u00e9\uFFFD"}}},
      {"c=%E2%82", {{"c", "\uFFFD"}}},
      {"s=1&s=2", {{"s", "1"}, {"s", "2"}}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.query);
    EXPECT_EQ(net::form_decode(r.query), r.pairs);
  }
}

// The URL rules as a browser engine has them: node's URL and URLSearchParams judge the same inputs.
TEST(WebUrl, AgreesWithNodesUrlAndUrlSearchParams) {
  // Node supplies the expected values, so nothing below can be judged without it.
  if (!test::node_available()) TOVANE_SKIP_OR_FAIL("node is not installed");
  kit::temp_home home;
  const std::vector<std::string> urls = {
      "https://login.example/authorize",
      "HTTPS://Login.Example:443/a/./b/../c?x=1#f",
      "https://login.example:8443",
      "https://login.example/a?",
      "https://login.example/a#",
      "https://login.example/p a/\u00e9?q=a b&r=\u00e9#h a",
      "http://127.0.0.1:5/oidc/./callback?code=x",
      "http://127.0.0.1/x/../oidc/callback",
      "http://127.0.0.1/oidc\\callback",
      "http://127.0.0.1/oidc/%63allback",
      "http://127.0.0.1//oidc/callback",
      "https://u:p@h.example/",
      "https://h.example/a/%2e%2E/b",
      "https://h.example/q?a=%ZZ&b='\"<>",
  };
  const std::vector<std::string> queries = {
      "",        "a=1&b=2",  "&&x", "a+b=c+d", "%41%42=%C3%A9%FF",
      "s=1&s=2", "k=%E2%82", "==",  "a=b=c",   "code=" + std::string(20, 'x') + "%2B%20+",
  };
  const std::vector<std::string> texts = {"aZ09*-._", " ", "~!'()*/:?#[]@$&+,;=%", "\u00e9\u20ac\U0001F600",
                                          "\x01\x7f"};
  // Node gets the same three lists that the loops below walk, and its map calls keep their order,
  // so answers are matched by index.
  json::value input = {{"urls", urls}, {"queries", queries}, {"texts", texts}};
  // The script reads its input from the file named by its first argument and prints one JSON
  // object. The ':' goes between user and password only when there is a password, to match
  // userinfo.
  const std::string runner = R"(
const input = JSON.parse(require('fs').readFileSync(process.argv[2], 'utf8'));
const urls = input.urls.map(u => {
  const p = new URL(u);
  return {href: p.href, protocol: p.protocol, host: p.hostname, port: p.port, path: p.pathname,
          search: p.search, hash: p.hash, user: p.username + (p.password ? ':' + p.password : '')};
});
const queries = input.queries.map(q => Array.from(new URLSearchParams(q).entries()));
const texts = input.texts.map(t => new URLSearchParams([[t, t]]).toString());
console.log(JSON.stringify({urls, queries, texts}));
)";
  const auto oracle = test::run_in_node(home, runner, input);
  ASSERT_TRUE(oracle) << oracle.error();
  for (std::size_t i = 0; i < urls.size(); ++i) {
    SCOPED_TRACE(urls[i]);
    const auto& want = (*oracle)["urls"][i];
    const auto parts = net::parse_web_url_parts(urls[i]);
    ASSERT_TRUE(parts) << parts.error();
    EXPECT_EQ(parts->serialize(), want["href"]);
    // Node's protocol includes the colon; the scheme here does not.
    EXPECT_EQ(parts->scheme + ":", want["protocol"]);
    EXPECT_EQ(parts->host, want["host"]);
    EXPECT_EQ(parts->port, want["port"]);
    EXPECT_EQ(parts->path, want["path"]);
    EXPECT_EQ(parts->userinfo, want["user"]);
    // Node shows an empty query or fragment as nothing.
    EXPECT_EQ(parts->query && !parts->query->empty() ? "?" + *parts->query : "", want["search"]);
    EXPECT_EQ(parts->fragment && !parts->fragment->empty() ? "#" + *parts->fragment : "", want["hash"]);
  }
  for (std::size_t i = 0; i < queries.size(); ++i) {
    SCOPED_TRACE(queries[i]);
    net::form_pairs want;
    // Each entry is a [name, value] array. Collecting them in a sequence keeps repeated names and
    // their order, as "s=1&s=2" needs.
    for (const auto& pair : (*oracle)["queries"][i]) want.emplace_back(pair[0], pair[1]);
    EXPECT_EQ(net::form_decode(queries[i]), want);
  }
  for (std::size_t i = 0; i < texts.size(); ++i) {
    SCOPED_TRACE(texts[i]);
    // Each text serves as both name and value, so both sides of the '=' are checked.
    EXPECT_EQ(net::form_serialize({{texts[i], texts[i]}}), (*oracle)["texts"][i]);
  }
}

}  // namespace
}  // namespace tovane
