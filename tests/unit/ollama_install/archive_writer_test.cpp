/*
 * Drives the archive writer through create, repeated append and finish, and checks both the bytes
 * on disk and the returned digest. append answers with an optional error, so an empty result means
 * success, while create and finish return either a value or an error. Data is held in blocks,
 * which means a write error can surface in append or only in finish. The failure cases use
 * /dev/full and a missing folder to produce real system errors.
 */
#include "ollama_install/archive_writer.hpp"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "home/temp_home.hpp"
#include "platform/process.hpp"

namespace tovane::ollama_install {
namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(ArchiveWriter, WritesEveryByteAcrossBlocksAndHashesWhatItWrote) {
  kit::temp_home home;
  struct row {
    std::string_view name;
    std::string bytes;
    std::size_t piece;
  };
  // Three full blocks plus 123 bytes leave a partly filled last block, which only finish can write
  // out.
  std::string large(3 * archive_writer::block_size + 123, '\0');
  // The fixed seed gives the same bytes in each run, so a failure can be repeated.
  std::mt19937 random(7);
  for (auto& c : large) c = static_cast<char>(random());
  const row rows[] = {
      {"nothing", "", 1},
      {"one small piece", "abc", 3},
      {"odd pieces across three block boundaries", large, 16 * 1024 + 7},
      {"one piece larger than a block", large, archive_writer::block_size + 1},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    // The rows share one file name, so create must discard what the previous row left there.
    const fs::path file = home.path("download.zip");
    auto writer = archive_writer::create(file);
    ASSERT_TRUE(writer.has_value());
    // The empty row skips this loop and goes straight to finish. For the others, substr shortens
    // the last piece to what remains.
    for (std::size_t at = 0; at < r.bytes.size(); at += r.piece)
      ASSERT_FALSE(writer->append(std::string_view(r.bytes).substr(at, r.piece)).has_value());
    const auto digest = writer->finish();
    ASSERT_TRUE(digest.has_value());
    EXPECT_TRUE(read_file(file) == r.bytes) << "the file holds exactly the bytes taken, in order";
    platform::spawn_options sum;
    sum.program = "sha256sum";
    sum.args = {file.string()};
    const auto tool = platform::run_captured(sum);
    ASSERT_TRUE(tool && tool->exit_code == 0);
    // sha256sum prints 64 hex digits before the file name, so the cut leaves just the digest,
    // computed independently of the writer.
    EXPECT_EQ(*digest, tool->out.substr(0, 64));
  }
}

TEST(ArchiveWriter, AWriteFailureIsKindSpaceAndStaysAnswered) {
  // /dev/full takes the open and fails every write with ENOSPC.
  const InstallError full{InstallErrorKind::space, "No space left on device (os error 28)"};
  {
    auto writer = archive_writer::create("/dev/full");
    ASSERT_TRUE(writer.has_value());
    EXPECT_FALSE(writer->append("small").has_value()) << "held until a block fills";
    // The five bytes reach the device only here, so this is the first call that can report the
    // full disk.
    const auto finished = writer->finish();
    ASSERT_FALSE(finished.has_value());
    EXPECT_EQ(finished.error().kind, full.kind);
    EXPECT_EQ(finished.error().detail, full.detail);
  }
  {
    auto writer = archive_writer::create("/dev/full");
    ASSERT_TRUE(writer.has_value());
    // Exactly one block is enough to force a write inside append.
    const auto first = writer->append(std::string(archive_writer::block_size, 'x'));
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->detail, full.detail);
    // Four bytes would not fill a block, so this error can only be the remembered one from the
    // first failure.
    const auto later = writer->append("more");
    ASSERT_TRUE(later.has_value());
    EXPECT_EQ(later->detail, full.detail);
    EXPECT_FALSE(writer->finish().has_value());
  }
}

TEST(ArchiveWriter, AFileThatCannotBeCreatedIsAnIoError) {
  kit::temp_home home;
  const auto writer = archive_writer::create(home.path("missing/download.zip"));
  ASSERT_FALSE(writer.has_value());
  // A missing parent folder is not a disk-full condition, so it falls under perm.
  EXPECT_EQ(writer.error().kind, InstallErrorKind::perm);
  EXPECT_EQ(writer.error().detail, "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace tovane::ollama_install
