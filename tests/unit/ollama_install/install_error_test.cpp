/*
 * Covers the small pure helpers that the install steps share: turning system errors into an error
 * kind and text, writing an error as JSON, comparing checksums, vetting archive entry names and
 * spelling HTTP statuses. They keep no state between calls, so each test feeds in values and
 * compares results directly. The exact strings matter, since several expectations compare whole
 * texts.
 */
#include "ollama_install/install_error.hpp"

#include <cerrno>

#include <gtest/gtest.h>

#include "ollama_install/archive_download.hpp"
#include "ollama_install/archive_extract.hpp"
#include "ollama_install/archive_checksum.hpp"

namespace tovane::ollama_install {
namespace {

TEST(InstallError, DiskFullCodesAreSpaceEverythingElsePerm) {
  struct row {
    int code;
    InstallErrorKind kind;
  };
  // Classification goes by the numeric code alone: 28, 39 and 112 give space, the other codes
  // listed give perm.
  const row rows[] = {
      {28, InstallErrorKind::space}, {39, InstallErrorKind::space}, {112, InstallErrorKind::space},
      {5, InstallErrorKind::perm},   {13, InstallErrorKind::perm},  {2, InstallErrorKind::perm},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.code);
    const auto error = classify_io_error(std::error_code(r.code, std::system_category()));
    EXPECT_EQ(error.kind, r.kind);
    // The expected ending is the code's digits plus 11 characters, 10 for "(os error " and 1 for
    // ")". For code 28 that is the last 13 characters, so the message before it may vary.
    EXPECT_EQ(error.detail.substr(error.detail.size() - std::to_string(r.code).size() - 11),
              "(os error " + std::to_string(r.code) + ")");
  }
  EXPECT_EQ(classify_io_error(std::error_code(ENOSPC, std::system_category())).detail,
            "No space left on device (os error 28)");
  // An error without an operating-system code is perm, whatever it names.
  const auto no_code = classify_io_error(std::make_error_code(std::io_errc::stream));
  EXPECT_EQ(no_code.kind, InstallErrorKind::perm);
}

TEST(InstallError, ErrorObjectHasSortedKeysAndTheKindWord) {
  // The keys come out in alphabetical order, detail before kind, whatever the order of the
  // struct's fields.
  EXPECT_EQ(to_json({InstallErrorKind::perm, "cancelled"}).dump(), R"({"detail":"cancelled","kind":"perm"})");
  EXPECT_EQ(to_json({InstallErrorKind::space, "x"})["kind"], "space");
  EXPECT_EQ(to_json({InstallErrorKind::net, "x"})["kind"], "net");
  EXPECT_EQ(to_json({InstallErrorKind::verify, "x"})["kind"], "verify");
  EXPECT_EQ(to_json({InstallErrorKind::unsupported, "x"})["kind"], "unsupported");
}

TEST(InstallError, ChecksumComparisonTrimsAndIgnoresLetterCase) {
  const std::string digest = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
  std::string upper = digest;
  // The cast to unsigned char is needed because toupper is undefined for negative char values.
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  struct row {
    std::string_view name;
    std::string expected;
    bool matches;
  };
  // Trimming covers Unicode spaces as well as ASCII ones: the byte pairs and triples here are
  // U+00A0 and U+3000 in UTF-8. An empty expected value never counts as a match, so a missing
  // checksum cannot pass as a correct one.
  const row rows[] = {
      {"same", digest, true},
      {"upper case", upper, true},
      {"trailing line feed", digest + "\n", true},
      {"spaces around", "  " + digest + " ", true},
      {"no-break space around", "\xC2\xA0" + digest + "\xE3\x80\x80", true},
      {"empty", "", false},
      {"one digit short", digest.substr(1), false},
      {"one digit different", "f" + digest.substr(1), false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(checksum_matches(digest, r.expected), r.matches);
  }
}

TEST(InstallError, ArchiveEntriesMustStayInsideTheTarget) {
  // Both slash and backslash separate segments, and only a segment that is exactly ".." climbs, so
  // "a..b/c" and "..foo" stay inside. "a/../../x" goes down one level and up two, which ends
  // outside. A drive letter is refused even without a slash, as in "c:x".
  struct row {
    std::string_view name;
    bool inside;
  };
  // clang-format off
  const row rows[] = {
      {"ollama.exe", true},       {"./ollama.exe", true},      {"lib/ollama/x.dll", true},
      {"a..b/c", true},           {"..foo", true},             {"../x", false},
      {"a/../../x", false},       {"a\\..\\x", false},          {"/etc/passwd", false},
      {"\\windows\\x", false},    {"C:/x", false},             {"c:x", false},
      {"..", false},
  };
  // clang-format on
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(entry_stays_inside(r.name), r.inside);
  }
}

TEST(InstallError, StatusTextsUseTheStandardReasonPhrase) {
  EXPECT_EQ(status_text(404), "404 Not Found");
  EXPECT_EQ(status_text(503), "503 Service Unavailable");
  // A code with no standard phrase still yields its number, followed by a fixed placeholder.
  EXPECT_EQ(status_text(299), "299 <unknown status code>");
}

}  // namespace
}  // namespace tovane::ollama_install
