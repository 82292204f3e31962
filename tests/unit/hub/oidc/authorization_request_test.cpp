/*
 * Checks how a browser sign-in request is put together: random tokens, the challenge derived from
 * a verifier, and the URL that carries both to the provider. Fixed inputs pin the exact text,
 * known vectors pin the encodings, and a last test compares the result with what node builds from
 * the same values. The pieces depend on each other in one direction: random_token supplies the
 * verifier, code_challenge hashes it, and authorization_url appends the outcome to the endpoint's
 * own query.
 */
#include "hub/oidc/authorization_request.hpp"

#include <gtest/gtest.h>

#include <set>

#include "common/skip_or_fail.hpp"
#include "home/temp_home.hpp"
#include "net/form_urlencoded.hpp"
#include "node_runner.hpp"

namespace tovane::hub::oidc {
namespace {

// Padding is left out of the alphabet on purpose, so a token ending in = fails here.
bool is_base64url(const std::string& text) {
  return text.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_") ==
         std::string::npos;
}

TEST(authorization_request, tokens_have_their_lengths_and_alphabet_and_differ) {
  std::set<std::string> seen;
  // Unpadded base64url needs four characters for three bytes, rounded up: 48 bytes give 64
  // characters, 18 give 24, 1 gives 2 and 2 give 3.
  for (const auto& [count, length] : {std::pair<std::size_t, std::size_t>{48, 64}, {18, 24}, {1, 2}, {2, 3}, {0, 0}}) {
    SCOPED_TRACE(count);
    const auto a = random_token(count);
    const auto b = random_token(count);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->size(), length);
    EXPECT_TRUE(is_base64url(*a)) << *a;
    // Short tokens may coincide by chance, one byte once in 256 draws, so only the long ones are
    // required to differ.
    if (count >= 18) {
      EXPECT_NE(*a, *b);
    }
  }
  // These bytes reach both characters in which base64url differs from plain base64. The first
  // three split into the six-bit values 62, 63, 62, 63, hence -_-_, and the lone zero byte becomes
  // AA without padding.
  const unsigned char bytes[] = {0xfb, 0xff, 0xbf, 0x00};
  EXPECT_EQ(base64url(bytes), "-_-_AA");
}

TEST(authorization_request, a_failing_random_source_gives_its_text) {
  // The injected source reports failure without filling the buffer; the token must then be an
  // error and not text made from the untouched bytes.
  const random_fill broken = [](std::span<unsigned char>) { return false; };
  const auto token = random_token(48, broken);
  ASSERT_FALSE(token);
  EXPECT_EQ(token.error(), "Geen willekeurige getallen beschikbaar.");
}

TEST(authorization_request, the_challenge_is_the_rfc_7636_s256_transform) {
  // RFC 7636, appendix B.
  EXPECT_EQ(code_challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
            "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
  const auto verifier = random_token(48);
  ASSERT_TRUE(verifier);
  const auto challenge = code_challenge(*verifier);
  // A SHA-256 digest has 32 bytes, which take 43 characters without padding, whatever the
  // verifier's length.
  EXPECT_EQ(challenge.size(), 43u);
  EXPECT_TRUE(is_base64url(challenge));
}

// The expected tail in form encoding: a space turns into +, and the & inside the client id into
// %26, which keeps it from starting a pair of its own.
const std::string pairs =
    "response_type=code&client_id=tovane+desk%26redirect_uri%3Dhttp%3A%2F%2Fevil&redirect_uri=http%3A%2F%2F127.0.0.1%"
    "3A50123%2Foidc%2Fcallback&scope=openid+profile+email&code_challenge=CH-_&code_challenge_method=S256&state=ST&"
    "nonce=NO";

// The client id carries an embedded redirect_uri, so each URL built here also tests the escaping.
result<std::string> build(std::string_view endpoint) {
  return authorization_url(endpoint, "tovane desk&redirect_uri=http://evil", "http://127.0.0.1:50123/oidc/callback",
                           "CH-_", "ST", "NO");
}

TEST(authorization_request, the_url_appends_the_eight_pairs_to_the_endpoints_query) {
  struct row {
    std::string endpoint, expected;
  };
  // The pairs follow an existing query after one &, but an empty query gets none. They go before
  // the fragment, and a bare # survives at the end. The endpoint itself is normalized: lower-case
  // host, the default port 443 dropped and / as the path if there was none.
  const std::vector<row> rows = {
      {"https://login.example/authorize", "https://login.example/authorize?" + pairs},
      {"HTTPS://Login.Example:443", "https://login.example/?" + pairs},
      {"https://login.example/a?", "https://login.example/a?" + pairs},
      {"https://login.example/a?scope=x", "https://login.example/a?scope=x&" + pairs},
      {"https://login.example/a?x=1#frag", "https://login.example/a?x=1&" + pairs + "#frag"},
      {"https://login.example:8443/a#", "https://login.example:8443/a?" + pairs + "#"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.endpoint);
    const auto url = build(r.endpoint);
    ASSERT_TRUE(url) << url.error();
    EXPECT_EQ(*url, r.expected);
  }
  // The client id with "&redirect_uri=" stays one value: the query has exactly one redirect_uri.
  const auto decoded = net::form_decode(build("https://x/a").value().substr(std::string("https://x/a?").size()));
  // Stops the test before the indexing below if a pair is missing.
  ASSERT_EQ(decoded.size(), 8u);
  EXPECT_EQ(decoded[1], (std::pair<std::string, std::string>{"client_id", "tovane desk&redirect_uri=http://evil"}));
  EXPECT_EQ(decoded[2].second, "http://127.0.0.1:50123/oidc/callback");
}

TEST(authorization_request, endpoints_that_are_no_url_or_not_https_are_refused) {
  struct row {
    std::string endpoint, expected;
  };
  // Two refusals are told apart: text that does not parse as a URL with a host where one is
  // needed, and a URL that parses but has another scheme. That is why javascript:alert(1) gets the
  // second text.
  const std::string invalid = "Ongeldig inlogadres van de server.";
  const std::string unsafe = "De server gaf een onveilig inlogadres.";
  // clang-format off
  const std::vector<row> rows = {
      {"", invalid},          {"/authorize", invalid},        {"login.example/a", invalid},
      {"https://", invalid},  {"https://a b/", invalid},      {"http://login.example/a", unsafe},
      {"ftp://login.example", unsafe}, {"javascript:alert(1)", unsafe},
  };
  // clang-format on
  for (const auto& r : rows) {
    SCOPED_TRACE(r.endpoint);
    const auto url = build(r.endpoint);
    ASSERT_FALSE(url);
    EXPECT_EQ(url.error(), r.expected);
  }
}

// node's URL and URLSearchParams build the same request from the same values.
TEST(authorization_request, the_url_agrees_with_node) {
  if (!test::node_available()) TOVANE_SKIP_OR_FAIL("node is not installed");
  kit::temp_home home;
  // clang-format off
  const std::vector<std::string> endpoints = {
      "https://login.example/authorize", "HTTPS://Login.Example:443", "https://login.example/a?",
      "https://login.example/a?scope=x&y=%41", "https://login.example:8443/p/../q?x=1#frag",
      "https://login.example/a b?c d#e f",
  };
  // clang-format on
  const std::vector<std::string> values = {"client id \u00e9&redirect_uri=x", "http://127.0.0.1:50123/oidc/callback",
                                           *random_token(18), *random_token(18)};
  // In node, hash is empty both for a missing fragment and for a bare #, so the script looks at
  // the endpoint's last character. For the same reason it searches href for the ? instead of
  // asking for the search part. The fragment is cleared first and put back after the pairs.
  const std::string runner = R"(
const input = JSON.parse(require('fs').readFileSync(process.argv[2], 'utf8'));
const [client, redirect, state, nonce] = input.values;
const challenge = require('crypto').createHash('sha256').update(input.verifier).digest('base64url');
const out = input.endpoints.map(e => {
  const u = new URL(e);
  const hash = u.hash || (e.endsWith('#') ? '#' : '');
  u.hash = '';
  const own = u.href.includes('?') ? u.href.slice(u.href.indexOf('?') + 1) : '';
  const pairs = new URLSearchParams([['response_type', 'code'], ['client_id', client], ['redirect_uri', redirect],
    ['scope', 'openid profile email'], ['code_challenge', challenge], ['code_challenge_method', 'S256'],
    ['state', state], ['nonce', nonce]]).toString();
  return u.href.split('?')[0] + '?' + (own ? own + '&' : '') + pairs + hash;
});
console.log(JSON.stringify({challenge, out}));
)";
  // One verifier goes to both sides, so the challenges can be compared before the URLs that
  // contain them.
  const std::string verifier = *random_token(48);
  const auto oracle =
      test::run_in_node(home, runner, {{"endpoints", endpoints}, {"values", values}, {"verifier", verifier}});
  ASSERT_TRUE(oracle) << oracle.error();
  const std::string challenge = code_challenge(verifier);
  EXPECT_EQ(challenge, (*oracle)["challenge"]);
  for (std::size_t i = 0; i < endpoints.size(); ++i) {
    SCOPED_TRACE(endpoints[i]);
    // The order of values is fixed by the script's destructuring: client id, redirect, state,
    // nonce.
    const auto url = authorization_url(endpoints[i], values[0], values[1], challenge, values[2], values[3]);
    ASSERT_TRUE(url) << url.error();
    EXPECT_EQ(*url, (*oracle)["out"][i]);
  }
}

}  // namespace
}  // namespace tovane::hub::oidc
