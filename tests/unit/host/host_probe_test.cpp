/*
 * Checks how the query's output text becomes a HostInfo and how that becomes JSON, without
 * starting a process. Each case feeds a literal string to read_query_output and compares the
 * fields it fills. Fields that stay unset are the sign of missing or malformed input, and to_json
 * turns them into null.
 */
#include "host/host_probe.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

namespace tovane {
namespace {

using host::HostInfo;

// Starts from an empty HostInfo, so a result without a value means the line was refused.
std::optional<double> ram_of(const std::string& output) {
  HostInfo info;
  host::read_query_output(output, info);
  return info.ram_gb;
}

// Bytes are divided by 2^30 and rounded to one decimal: 268435456 is 0.25, in tenths 2.5, which
// goes to 3 and gives 0.3.
TEST(HostProbe, RoundsGibibytesToOneDecimalWithHalvesAwayFromZero) {
  struct row {
    std::string name, value;
    std::optional<double> gb;
  };
  // One byte gives 0.0, a known value, whereas "0" gives no value at all. 17126182503 lies just
  // above 15.95 GiB, so its 159.5 tenths go up to 160. One leading plus is accepted, a second is
  // not.
  const std::vector<row> rows = {
      {"16 GiB exactly", "17179869184", 16.0},
      {"2^28 bytes: 0.25 rounds up, not to even", "268435456", 0.3},
      {"one byte", "1", 0.0},
      {"zero is missing", "0", std::nullopt},
      {"plus sign", "+1073741824", 1.0},
      {"surrounding blanks", " \t1073741824 ", 1.0},
      {"largest u64", "18446744073709551615", 17179869184.0},
      {"2^64 overflows", "18446744073709551616", std::nullopt},
      {"negative", "-1073741824", std::nullopt},
      {"lone plus", "+", std::nullopt},
      {"two plus signs", "++5", std::nullopt},
      {"letters", "12GB", std::nullopt},
      {"decimal point", "1.5", std::nullopt},
      {"a little over 15.95 GiB rounds to 16.0", "17126182503", 16.0},
      {"7.75 GiB", "8321499136", 7.8},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(ram_of("chip=x\nram=" + r.value + "\n"), r.gb);
    HostInfo info;
    // The free line follows the same rules as ram, here also without a final newline.
    host::read_query_output("free=" + r.value, info);
    EXPECT_EQ(info.free_gb, r.gb);
  }
}

// A row lists the fields expected after reading; std::nullopt means the field must stay unset.
TEST(HostProbe, ReadsTheFiveLinesWithTheirFallbacksAndTrims) {
  struct row {
    std::string name, output;
    std::optional<std::string> chip, os;
    std::optional<double> ram;
  };
  // The UTF-8 byte-order mark; the row that uses it puts two in front, and both must be skipped
  // for the chip key to match.
  const std::string bom = "\xEF\xBB\xBF";
  // clang-format off
  const std::vector<row> rows = {
      {"all five lines",
       "chip=Intel(R) Core(TM) i7  \nram=17179869184\nramtotal=17000000000\nos=Microsoft Windows 11 Pro\nfree=1073741824\n",
       "Intel(R) Core(TM) i7", "Windows 11 Pro", 16.0},
      {"CR LF lines", "chip=A\r\nram=1073741824\r\nos=Microsoft Windows 10 Home\r\n", "A", "Windows 10 Home", 1.0},
      {"byte-order marks before the first line", bom + bom + "chip=Ryzen\nram=0\nramtotal=2147483648", "Ryzen",
       std::nullopt, 2.0},
      {"ram 0 falls back to ramtotal", "ram=0\nramtotal=2147483648\n", std::nullopt, std::nullopt, 2.0},
      {"ram missing falls back", "ramtotal=3221225472", std::nullopt, std::nullopt, 3.0},
      {"valid ram wins over ramtotal", "ram=1073741824\nramtotal=2147483648", std::nullopt, std::nullopt, 1.0},
      {"empty first chip line hides a later one", "chip=\nchip=Second\n", std::nullopt, std::nullopt, std::nullopt},
      {"blank-only value", "chip=   \n", std::nullopt, std::nullopt, std::nullopt},
      {"key must match exactly", "Chip=A\nchipset=B\n chip=C\n", std::nullopt, std::nullopt, std::nullopt},
      {"lower-case vendor kept", "os=microsoft Windows", std::nullopt, "microsoft Windows", std::nullopt},
      {"bare vendor word kept", "os=Microsoft", std::nullopt, "Microsoft", std::nullopt},
      {"vendor and blank only", "os=Microsoft ", std::nullopt, "Microsoft", std::nullopt},
      {"value keeps its own equals signs", "chip=a=b\n", "a=b", std::nullopt, std::nullopt},
      {"only white space", " \n\r\n ", std::nullopt, std::nullopt, std::nullopt},
  };
  // clang-format on
  for (const auto& r : rows) {
    // The first line with a key decides, even when its value is empty. A value starts after the
    // first equals sign, so "chip=a=b" gives "a=b". "Microsoft " is cut from os only when
    // something follows: "os=Microsoft " is trimmed to the bare word and kept.
    SCOPED_TRACE(r.name);
    HostInfo info;
    // Set beforehand to show that reading the output leaves the documents folder alone.
    info.documents = "/home/u/Documents";
    host::read_query_output(r.output, info);
    EXPECT_EQ(info.chip, r.chip);
    EXPECT_EQ(info.os, r.os);
    EXPECT_EQ(info.ram_gb, r.ram);
    EXPECT_EQ(info.documents, "/home/u/Documents");
  }
}

TEST(HostProbe, JsonHoldsTheFiveKeysInOrderWithNullForTheUnknown) {
  HostInfo info;
  info.chip = "A";
  info.ram_gb = 16.0;
  // JSON has no NaN, so a number that is not finite here must come out as null, just like an unset
  // one.
  info.free_gb = std::nan("");
  EXPECT_EQ(host::to_json(info).dump(), R"({"chip":"A","ram_gb":16.0,"free_gb":null,"os":null,"documents":null})");
  EXPECT_EQ(host::to_json(HostInfo{}).dump(),
            R"({"chip":null,"ram_gb":null,"free_gb":null,"os":null,"documents":null})");
  // Pins the length of the script; an edit that changes its size has to update this number too.
  EXPECT_EQ(host::host_query_script.size(), 499u);
}

}  // namespace
}  // namespace tovane
