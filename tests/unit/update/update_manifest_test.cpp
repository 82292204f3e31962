/*
 * Checks how the text of an update manifest becomes a version, notes, a URL and a signature, or a
 * one-line error. The URL and signature may stand at the top level or under a platform key, and
 * the order of the keys passed in decides which entry wins. Tables of bad manifests pin the start
 * of each error text, and a separate test holds the base64 decoder to the one canonical spelling
 * of its input.
 */
#include "update/update_manifest.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json/nested_arrays.hpp"
#include "update/strict_base64.hpp"

namespace tovane::update {
namespace {

// Without a bundle type the lookup has a single key, windows-x86_64, which is why the not-found
// text below lists just that one.
const std::vector<std::string> plain_keys = platform_keys(std::nullopt);

// Covers the flat form first, then the platform form with and without a bundle type.
TEST(UpdateManifest, ReadsBothFormsAndLooksUpThisMachine) {
  const auto flat = read_manifest(R"({"version":"2.2.0","notes":"n","pub_date":"2026-01-01T00:00:00Z",
      "url":"https://h/p.exe","signature":"c2ln"})",
                                  plain_keys);
  ASSERT_TRUE(flat) << flat.error();
  EXPECT_EQ(flat->version_text, "2.2.0");
  EXPECT_EQ(flat->notes, std::optional<std::string>("n"));
  EXPECT_EQ(flat->url, "https://h/p.exe");
  // The signature is handed on as the base64 text it came in, not decoded.
  EXPECT_EQ(flat->signature, "c2ln");

  const std::string platforms = R"({"version":"2.2.0","notes":null,"platforms":{
      "windows-x86_64-nsis":{"url":"https://h/nsis.exe","signature":"bnNpcw=="},
      "windows-x86_64":{"url":"https://h/plain.exe","signature":"cGxhaW4="},
      "linux-x86_64":{"url":"https://h/other","signature":"x"}}})";
  const auto plain = read_manifest(platforms, plain_keys);
  ASSERT_TRUE(plain) << plain.error();
  // The nsis entry stands first in the manifest, yet the plain one is taken: the keys asked for
  // decide, not the order in the text.
  EXPECT_EQ(plain->url, "https://h/plain.exe");
  // Notes that are null read the same as notes that are absent.
  EXPECT_FALSE(plain->notes.has_value());
  const auto nsis = read_manifest(platforms, platform_keys("nsis"));
  ASSERT_TRUE(nsis) << nsis.error();
  // Both entries would fit this machine; the key with the bundle type is tried before the plain
  // one.
  EXPECT_EQ(nsis->url, "https://h/nsis.exe");

  // An entry without a signature is passed over for the next key.
  const auto passed_over = read_manifest(R"({"version":"2.2.0","platforms":{
      "windows-x86_64-nsis":{"url":"https://h/nsis.exe"},
      "windows-x86_64":{"url":"https://h/plain.exe","signature":"cGxhaW4="}}})",
                                         platform_keys("nsis"));
  ASSERT_TRUE(passed_over) << passed_over.error();
  EXPECT_EQ(passed_over->url, "https://h/plain.exe");
}

TEST(UpdateManifest, RefusesBadManifestsWithATextThatNamesTheFault) {
  // The leading space is part of the expected text, because the comparison below starts at the
  // first character.
  const std::string none_found =
      " None of the fallback platforms `[\"windows-x86_64\"]` were found in the response `platforms` object";
  struct row {
    std::string name;
    std::string body;
    // Only the start is compared. An empty text asks merely that the manifest is refused with an
    // error on one line.
    std::string error_start;
  };
  const std::string deep = kit::nested_arrays(200);
  // clang-format off
  const std::vector<row> rows = {
      {"empty body", "", ""},
      {"not UTF-8", "{\"version\":\"2.2.0\xFF\"}", ""},
      {"deep nesting", "{\"version\":\"2.2.0\",\"x\":" + deep + "}", ""},
      {"top level array", "[]", "the update manifest is not a JSON object"},
      {"top level text", "\"2.2.0\"", "the update manifest is not a JSON object"},
      {"version 220", R"({"version":220,"url":"https://h/p","signature":"s"})",
       "the `version` field of the update manifest is not a string"},
      {"no version", R"({"url":"https://h/p","signature":"s"})", "the `version` field was not set on the updater response"},
      {"notes 5", R"({"version":"2.2.0","notes":5,"url":"https://h/p","signature":"s"})",
       "the `notes` field of the update manifest is not a string"},
      {"pub_date 42", R"({"version":"2.2.0","pub_date":42,"url":"https://h/p","signature":"s"})",
       "the `pub_date` field of the update manifest is not a string"},
      {"platforms []", R"({"version":"2.2.0","platforms":[]})",
       "the `platforms` field of the update manifest is not an object"},
      {"url 7", R"({"version":"2.2.0","url":7,"signature":"s"})", "the `url` field of the update manifest is not a string"},
      {"signature null", R"({"version":"2.2.0","url":"https://h/p","signature":null})",
       "the `signature` field of the update manifest is not a string"},
      {"no url", R"({"version":"2.2.0","signature":"s"})", "the `url` field was not set on the updater response"},
      {"no signature", R"({"version":"2.2.0","url":"https://h/p"})",
       "the `signature` field was not set on the updater response"},
      {"no entry", R"({"version":"2.2.0","platforms":{"linux-x86_64":{"url":"https://h/p","signature":"s"}}})", none_found},
      {"entry without url", R"({"version":"2.2.0","platforms":{"windows-x86_64":{"signature":"s"}}})", none_found},
      {"url that does not parse", R"({"version":"2.2.0","url":"https://h:99999/p","signature":"s"})",
       "the `url` field is not a URL (invalid port number): \"https://h:99999/p\""},
      {"v2.2.0", R"({"version":"v2.2.0","url":"https://h/p","signature":"s"})",
       "the `version` field is not a semantic version: \"v2.2.0\""},
      {"control characters escaped", "{\"version\":\"2.2\\n\\u001b[31m\",\"url\":\"https://h/p\",\"signature\":\"s\"}",
       "the `version` field is not a semantic version: \"2.2\\n\\u{1b}[31m\""},
  };
  // clang-format on
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    const auto read = read_manifest(r.body, plain_keys);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().substr(0, r.error_start.size()), r.error_start);
    // The version in the control-character row holds a real line feed once the JSON is decoded.
    // The error must show it as a backslash and an n, or manifest text could start a line of its
    // own in a log.
    EXPECT_EQ(read.error().find('\n'), std::string::npos) << read.error();
  }
  // In turn: a part missing, a part too many, a leading zero, an empty pre-release, a numeric
  // pre-release with a leading zero, and a major number of 2^64, one more than 64 bits hold.
  for (const std::string version : {"2.2", "2.2.0.1", "02.2.0", "2.2.0-", "2.2.0-01", "18446744073709551616.0.0"}) {
    SCOPED_TRACE(version);
    const auto read =
        read_manifest(R"({"version":")" + version + R"(","url":"https://h/p","signature":"s"})", plain_keys);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error(), "the `version` field is not a semantic version: \"" + version + "\"");
  }
  // Quoted manifest text is cut at 200 characters.
  const auto long_version = read_manifest(
      R"({"version":")" + std::string(5000, 'x') + R"(","url":"https://h/p","signature":"s"})", plain_keys);
  ASSERT_FALSE(long_version);
  // The 5000 characters shrink to 200, which leaves room under 300 for the fixed words around
  // them.
  EXPECT_LT(long_version.error().size(), 300u);
}

// Five bytes are 40 bits in seven characters of 6 bits, so the last character has two spare bits
// that must be zero. In "aGVsbG8=" the 8 stands for 60, binary 111100, and passes; the 9 in
// "aGVsbG9=" stands for 61, binary 111101, and is refused.
TEST(StrictBase64, RefusesStrayBitsBadPaddingAndForeignCharacters) {
  EXPECT_EQ(decode_base64_strict("aGVsbG8="), std::optional<std::string>("hello"));
  EXPECT_EQ(decode_base64_strict("aGk="), std::optional<std::string>("hi"));
  // Empty input is valid and gives empty bytes, which differs from the missing value that marks a
  // refusal.
  EXPECT_EQ(decode_base64_strict(""), std::optional<std::string>(""));
  // Besides stray bits, the list has missing, surplus and misplaced padding, white space inside
  // and at the end, and the - and _ of the URL-safe alphabet.
  for (const std::string bad : {"aGVsbG9=", "aGVsbG8", "aGk", "aGl=", "aG==", "a===", "aGVs bG8=", "aGVsbG8=\n",
                                "aGVs-G8=", "aGVs_G8=", "=aGk", "aG=k"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(decode_base64_strict(bad).has_value());
  }
}

}  // namespace
}  // namespace tovane::update
