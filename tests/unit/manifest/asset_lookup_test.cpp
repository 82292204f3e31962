/*
 * Checks how request paths are turned into stored assets, first against a small fixture table and
 * then against the program's own table. The expected bytes come from disk: from the fixture
 * directory beside this source, or from the assembled root under the directory an environment
 * variable names. Two lookups are in play: find_asset takes a raw request, cleans it and applies
 * fallbacks, while set.find takes an exact key with a leading slash and gives a pointer that may
 * be null. Entries hold compressed bytes, so the tests compare files with find_asset's body or
 * with decompress, not with the entry itself.
 */
#include "manifest/asset_lookup.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "manifest/embedded_assets.hpp"

namespace tovane::test {
// Declared here by hand, so the name and namespace must stay the same as the definition's for the
// test to link.
manifest::asset_set fixture_asset_table();
}

namespace {

namespace fs = std::filesystem;
using tovane::manifest::find_asset;

// __FILE__ is the path as the compiler was given it; a relative one is resolved against the
// directory the test runs in.
const fs::path fixture_root = fs::path(__FILE__).parent_path() / "asset_fixture";

// Binary mode keeps the bytes as they are on disk. A file that cannot be opened reads as an empty
// string, so it shows up as a content mismatch.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// A path that matches nothing, or matches only in another case, answers the root index.html, so
// each row expects an answer. "/setup/index.html?x=1#update" loses its query and fragment first;
// "/a%20b" is decoded to "a b" and then finds "a b.html".
TEST(asset_lookup, paths_fallbacks_fragments_queries_and_case) {
  const auto set = tovane::test::fixture_asset_table();
  struct row {
    std::string_view request;
    std::string_view file;  // relative to the fixture root
  };
  const std::vector<row> rows = {
      {"", "index.html"},
      {"/", "index.html"},
      {"/index.html", "index.html"},
      {"/?tab=2", "index.html"},
      {"/#frag", "index.html"},
      {"/setup", "setup/index.html"},
      {"/setup/", "setup/index.html"},
      {"setup/index.html", "setup/index.html"},
      {"/setup/index.html#update", "setup/index.html"},
      {"/setup/index.html#server", "setup/index.html"},
      {"/setup/index.html?x=1#update", "setup/index.html"},
      {"/setup/index.html/", "setup/index.html"},
      {"/Setup/index.html", "index.html"},
      {"/Setup", "index.html"},
      {"/SETUP/INDEX.HTML", "index.html"},
      {"/about", "about.html"},
      {"/about/", "about.html"},
      {"/docs", "docs/index.html"},
      {"/missing.js", "index.html"},
      {"/setup/assets/missing-00000000.js", "index.html"},
      {"/a%20b.html", "a b.html"},
      {"/a%20b", "a b.html"},
      {"/caf%C3%A9.html", "café.html"},
      {"/caf%c3%a9", "café.html"},
      {"/caf%E9.html", "index.html"},  // not UTF-8: the replacement character misses
      {"/fonts/Geist-400.woff2", "fonts/Geist-400.woff2"},
      {"/setup/assets/index-CFhj3FbE.js?v=1", "setup/assets/index-CFhj3FbE.js"},
      {"/%", "index.html"},
      {"/%zz", "index.html"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(std::string(r.request));
    const auto answer = find_asset(set, r.request);
    ASSERT_TRUE(answer.has_value());
    // u8path reads the name as UTF-8, which the row for café.html needs.
    EXPECT_EQ(answer->body, read_file(fixture_root / fs::u8path(r.file)));
  }
}

// The type follows the file that answers, not the request: "/setup/" has no extension, yet it is
// text/html because setup/index.html answers.
TEST(asset_lookup, content_types_by_extension) {
  const auto set = tovane::test::fixture_asset_table();
  const std::vector<std::pair<std::string_view, std::string_view>> rows = {
      {"/index.html", "text/html"},
      {"/setup/", "text/html"},
      {"/Setup/", "text/html"},
      {"/setup/assets/index-CFhj3FbE.js", "text/javascript"},
      {"/setup/assets/index-DyFmavCq.css", "text/css"},
      {"/favicon.svg", "image/svg+xml"},
      {"/favicon.png", "image/png"},
      {"/favicon.ico", "image/vnd.microsoft.icon"},
      {"/fonts/GeistMono-500.woff2", "application/font-woff"},
      {"/notes.txt", "application/octet-stream"},
  };
  for (const auto& [request, type] : rows) {
    SCOPED_TRACE(std::string(request));
    const auto answer = find_asset(set, request);
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->content_type, type);
  }
}

TEST(asset_lookup, identical_files_share_one_blob_and_answer_identical_bytes) {
  const auto set = tovane::test::fixture_asset_table();
  const auto* a = set.find("/fonts/Geist-400.woff2");
  const auto* b = set.find("/fonts/Geist-500.woff2");
  const auto* c = set.find("/setup/assets/Geist-400-BGnTDqni.woff2");
  ASSERT_TRUE(a && b && c);
  // Equal data() pointers mean one stored blob behind both paths; equal contents alone would not
  // prove that.
  EXPECT_EQ(a->compressed.data(), b->compressed.data());
  EXPECT_EQ(a->compressed.data(), c->compressed.data());
  EXPECT_NE(a->compressed.data(), set.find("/fonts/GeistMono-500.woff2")->compressed.data());

  const auto body = find_asset(set, "/fonts/Geist-400.woff2")->body;
  EXPECT_EQ(find_asset(set, "/fonts/Geist-500.woff2")->body, body);
  EXPECT_EQ(find_asset(set, "/setup/assets/Geist-400-BGnTDqni.woff2")->body, body);

  std::set<const char*> blobs;
  for (const auto& entry : set.entries) blobs.insert(entry.compressed.data());
  // A set of const char* compares addresses, not text. Three of the 16 paths share one blob, which
  // leaves 16 - 2 = 14 distinct addresses.
  EXPECT_EQ(set.entries.size(), 16u);
  EXPECT_EQ(blobs.size(), 14u);
}

TEST(asset_lookup, entries_stay_compressed_and_decompress_to_the_files) {
  const auto set = tovane::test::fixture_asset_table();
  for (const auto& entry : set.entries) {
    SCOPED_TRACE(std::string(entry.path));
    // The leading slash must go: joining an absolute path would replace fixture_root instead of
    // extending it.
    const auto file = read_file(fixture_root / fs::u8path(std::string(entry.path.substr(1))));
    EXPECT_NE(entry.compressed, file);
    EXPECT_EQ(entry.size, file.size());
    EXPECT_EQ(tovane::manifest::decompress(entry), file);
  }
  const auto* bundle = set.find("/setup/assets/index-CFhj3FbE.js");
  ASSERT_NE(bundle, nullptr);
  // Multiplying avoids the rounding of a division: the blob must be smaller than a quarter of the
  // file.
  EXPECT_LT(bundle->compressed.size() * 4, bundle->size);
}

TEST(asset_lookup, corrupt_blob_answers_nothing) {
  // The key is the one "/" resolves to, so the entry is found and the failure comes from
  // decompressing it. The empty set below fails earlier, as even the fallback page is absent.
  const tovane::manifest::asset_entry entries[] = {{"/index.html", "not brotli at all", 40}};
  const tovane::manifest::asset_set set{entries};
  EXPECT_FALSE(find_asset(set, "/").has_value());
  EXPECT_FALSE(find_asset(tovane::manifest::asset_set{}, "/").has_value());
}

// The program's own table holds exactly the assembled asset root, file for file.
TEST(embedded_assets, program_table_matches_the_assembled_asset_root) {
  const char* binary_dir = std::getenv("TOVANE_TEST_BINARY_DIR");
  ASSERT_NE(binary_dir, nullptr);
  const fs::path root = fs::path(binary_dir) / "assets-root";
  const auto set = tovane::manifest::embedded_asset_table();

  std::size_t files = 0;
  for (const auto& item : fs::recursive_directory_iterator(root)) {
    // Directories have no entry of their own, so they are neither looked up nor counted.
    if (!item.is_regular_file()) continue;
    ++files;
    // generic_string joins with forward slashes, as the keys do: setup/index.html under the root
    // becomes "/setup/index.html".
    const auto key = "/" + fs::relative(item.path(), root).generic_string();
    SCOPED_TRACE(key);
    const auto* entry = set.find(key);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(tovane::manifest::decompress(*entry), read_file(item.path()));
  }
  // The loop shows that each file has an entry; equal counts then rule out entries without a file.
  EXPECT_EQ(set.entries.size(), files);
  ASSERT_NE(set.find("/index.html"), nullptr);
  ASSERT_NE(set.find("/setup/index.html"), nullptr);
  EXPECT_EQ(find_asset(set, "/setup/index.html#update")->body, read_file(root / "setup" / "index.html"));
}

}  // namespace
