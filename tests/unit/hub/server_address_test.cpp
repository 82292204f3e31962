/*
 * Checks the two functions that clean up what a user types to add a server. normalize_fingerprint
 * reduces a pasted fingerprint to 64 lower-case hex digits or gives nothing, and
 * validate_server_url yields an https base address or a Dutch error text. Both are run over tables
 * of inputs and need no server or stored state.
 */
#include "hub/server_address.hpp"

#include <gtest/gtest.h>

namespace tovane::hub {
namespace {

constexpr const char* digits = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// Gives "01:23:45:...:EF", 32 pairs with 31 colons between them, 95 characters in all.
std::string colon_pairs_upper() {
  std::string out;
  const std::string d = digits;
  for (std::size_t i = 0; i < d.size(); i += 2) {
    if (i) out += ':';
    out += static_cast<char>(std::toupper(d[i]));
    out += static_cast<char>(std::toupper(d[i + 1]));
  }
  return out;
}

TEST(normalize_fingerprint, accepts_the_forms_users_type_and_refuses_the_rest) {
  const std::string d = digits;
  struct row {
    const char* name;
    std::string input;
    bool accepted;
  };
  // clang-format off
  const std::vector<row> rows = {
      {"canonical", d, true},
      {"colon pairs in upper case", colon_pairs_upper(), true},
      {"over several lines", d.substr(0, 20) + "\n" + d.substr(20, 20) + "\r\n" + d.substr(40), true},
      {"spaces, tabs and no-break spaces", d.substr(0, 16) + " " + d.substr(16, 16) + "\t" + d.substr(32, 16) +
                                                "\u00a0" + d.substr(48) + "\u3000",
       true},
      {"mixed case", "0123456789ABCDEF" + d.substr(16), true},
      {"63 digits", d.substr(1), false},
      {"65 digits", d + "0", false},
      {"empty", "", false},
      {"dash separated", d.substr(0, 32) + "-" + d.substr(32), false},
      {"hash name prefix", "sha256:" + d, false},
      {"non-hex letter", "g" + d.substr(1), false},
      {"non-ASCII in place of a digit", "\u00e9" + d.substr(2), false},
  };
  // clang-format on
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    const auto out = normalize_fingerprint(r.input);
    EXPECT_EQ(out.has_value(), r.accepted);
    if (r.accepted && out) {
      EXPECT_EQ(*out, d);
    }
  }
  // Normalizing a normalized value must change nothing.
  EXPECT_EQ(normalize_fingerprint(*normalize_fingerprint(colon_pairs_upper())), d);
}

TEST(validate_server_url, gives_the_https_host_part_or_the_dutch_text) {
  const std::string only_https = "Alleen https:// is toegestaan voor een Tovane Server.";
  const std::string invalid = "Geen geldig adres.";
  struct row {
    const char* input;
    std::string result;
    bool ok;
  };
  const std::vector<row> rows = {
      {"  https://team.example:8443/api/x/  ", "https://team.example:8443", true},
      {"team.example", "https://team.example", true},
      {"192.168.1.5:8443", "https://192.168.1.5:8443", true},
      {"https://   team.example", "https://team.example", true},
      {"https://Team.Example", "https://Team.Example", true},
      {"HTTPS://team.example/x", "https://HTTPS:", true},
      {"team.example?x=1#y", "https://team.example?x=1#y", true},
      {"\u00a0team.example\u2003", "https://team.example", true},
      {"http://team.example", only_https, false},
      {"  http://user@", only_https, false},
      {"https://", invalid, false},
      {"", invalid, false},
      {"https://team example", invalid, false},
      {"https://user@team.example", invalid, false},
      {"team\u00a0example", invalid, false},
      {"https:///path", invalid, false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.input);
    const auto out = validate_server_url(r.input);
    ASSERT_EQ(out.has_value(), r.ok);
    // The result column holds the address for accepted rows and the error text for refused ones.
    EXPECT_EQ(r.ok ? *out : out.error(), r.result);
  }
}

}  // namespace
}  // namespace tovane::hub
