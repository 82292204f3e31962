/*
 * Pins down the exact text of progress reports: the percent number, the size labels and the JSON
 * object that carries them. progress_text builds the JSON as a string and progress_payload builds
 * it as a value, and the tests hold both to the same key order and number spelling. The percent
 * rules in the first table therefore show up again in the payload expectations.
 */
#include "ollama_install/install_progress.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace tovane::ollama_install {
namespace {

TEST(InstallProgress, PercentIsSpelledAsTheShortestFloatText) {
  struct row {
    float value;
    std::string_view text;
  };
  // Whole numbers keep a ".0", and very small or large values switch to an exponent: 0.000001
  // stays decimal while 0.0000001 becomes 1e-7. The digits are the fewest that identify the float,
  // hence 33.333336 for a third of a hundred. NaN and infinity become null because JSON has no
  // spelling for them.
  const row rows[] = {
      {0.0f, "0.0"},
      {100.0f, "100.0"},
      {37.5f, "37.5"},
      {12.5f, "12.5"},
      {-3.0f, "-3.0"},
      {12.3f, "12.3"},
      {1.0f / 3.0f * 100.0f, "33.333336"},
      {0.5f, "0.5"},
      {0.000001f, "0.000001"},
      {0.0000001f, "1e-7"},
      {0.00000025f, "2.5e-7"},
      {1e13f, "1e+13"},
      {1.5e13f, "1.5e+13"},
      {9999999.0f, "9999999.0"},
      {std::numeric_limits<float>::quiet_NaN(), "null"},
      {std::numeric_limits<float>::infinity(), "null"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.text);
    EXPECT_EQ(percent_text(r.value), r.text);
  }
}

TEST(InstallProgress, SizeTextsSwitchToGigabytesAtOneThousandMegabytes) {
  struct row {
    std::uint64_t bytes;
    std::string_view text;
  };
  // Units are decimal, so 734,003,200 bytes is 734 MB. The unit is chosen from the raw byte count
  // before rounding, which is why 999,999,999 bytes reads "1000 MB" and one byte more reads "1.0
  // GB".
  const row rows[] = {
      {0, "0 MB"},
      {400'000, "0 MB"},
      {12'000'000, "12 MB"},
      {734'003'200, "734 MB"},
      {999'999'999, "1000 MB"},
      {1'000'000'000, "1.0 GB"},
      {1'600'000'000, "1.6 GB"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.text);
    EXPECT_EQ(size_text(r.bytes), r.text);
  }
}

TEST(InstallProgress, PayloadTextHasFixedKeyOrderAndEscapes) {
  EXPECT_EQ(progress_text("verify", 100.0f, "ok"), R"({"phase":"verify","percent":100.0,"detail":"ok"})");
  EXPECT_EQ(progress_text("download", 0.0f, "start"), R"({"phase":"download","percent":0.0,"detail":"start"})");
  EXPECT_EQ(progress_text("extract", 0.0f, R"(C:\Users\a "b"\ollama\bin)"),
            R"({"phase":"extract","percent":0.0,"detail":"C:\\Users\\a \"b\"\\ollama\\bin"})");
  EXPECT_EQ(progress_text("download", std::nanf(""), "x"), R"({"phase":"download","percent":null,"detail":"x"})");
}

TEST(InstallProgress, PayloadValueCarriesTheSameNumberAndPlainTexts) {
  const auto payload = progress_payload("download", 37.5f, "12 MB / 1.6 GB");
  EXPECT_EQ(payload.dump(), R"({"phase":"download","percent":37.5,"detail":"12 MB / 1.6 GB"})");
  // 12.3f widened to double would print as 12.300000190734863, so the payload must carry the short
  // form instead.
  EXPECT_EQ(progress_payload("download", 12.3f, "x").dump(), R"({"phase":"download","percent":12.3,"detail":"x"})");
  EXPECT_TRUE(progress_payload("download", std::nanf(""), "x")["percent"].is_null());
  const auto path = progress_payload("extract", 0.0f, "C:\\a\\bin");
  // The value holds the plain path. Backslashes are doubled only when it is written out as JSON
  // text.
  EXPECT_EQ(path["detail"], "C:\\a\\bin");
}

TEST(InstallProgress, InvalidBytesInTextsBecomeReplacementCharacters) {
  // The byte 0xff can never occur in UTF-8, so it is replaced by U+FFFD, whose three bytes are EF
  // BF BD.
  EXPECT_EQ(progress_payload("extract", 0.0f, "/tmp/\xff/bin")["detail"], "/tmp/\xEF\xBF\xBD/bin");
  EXPECT_NO_THROW(progress_payload("extract", 0.0f, "/tmp/\xff/bin").dump());
}

}  // namespace
}  // namespace tovane::ollama_install
