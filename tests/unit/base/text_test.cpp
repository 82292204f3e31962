#include "base/text.hpp"

#include <gtest/gtest.h>

#include <string_view>

namespace tovane {
namespace {

TEST(AsciiCase, OnlyAsciiCapitalsFold) {
  EXPECT_EQ(ascii_lowercase("Content-LENGTH: 12"), "content-length: 12");
  // Bytes outside A-Z stay as they are, including UTF-8 letters and the neighbours of A and Z.
  EXPECT_EQ(ascii_lowercase("@[`{\xC3\x89\xC4\xB0"), "@[`{\xC3\x89\xC4\xB0");
}

TEST(AsciiCase, CaseBlindEqualityAndPrefix) {
  struct row {
    std::string_view a, b;
    bool equal, prefix;
  };
  // clang-format off
  for (const row r : {row{"Accept", "accept", true, true}, row{"accept", "ACCEPT", true, true},
                      row{"accepts", "accept", false, true}, row{"accept", "accepts", false, false},
                      row{"\r", "-", false, false}, row{"@", "`", false, false}, row{"", "", true, true},
                      row{"%2F", "%2f", true, true}, row{"\xC3\x89", "\xC3\xA9", false, false}}) {
    // clang-format on
    SCOPED_TRACE(std::string(r.a) + " / " + std::string(r.b));
    EXPECT_EQ(equals_ascii_case_blind(r.a, r.b), r.equal);
    EXPECT_EQ(starts_with_ascii_case_blind(r.a, r.b), r.prefix);
  }
}

}  // namespace
}  // namespace tovane
