// The engine's files and processes as the launcher sees them: build record, program identity, ports.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "common/temp_dir.hpp"
#include "engine/build_identity.hpp"
#include "engine/bundled_engine.hpp"
#include "engine/launch_rules.hpp"
#include "engine/port_choice.hpp"
#include "platform/process.hpp"
#include "platform/unique_fd.hpp"

namespace fs = std::filesystem;
using namespace tovane::engine;

namespace {

class engine_files_test : public ::testing::Test {
 protected:
  // Makes missing parent folders, so a name may contain slashes, and returns the full path for
  // direct use in a call.
  fs::path write(const std::string& name, const std::string& bytes) {
    const fs::path p = dir_ / name;
    fs::create_directories(p.parent_path());
    // The stream is a temporary that closes at the end of this statement, so the bytes are on file
    // before the path is returned.
    std::ofstream(p, std::ios::binary) << bytes;
    return p;
  }
  // Must stay declared before dir_, which is initialised from it: members are initialised in
  // declaration order.
  tovane::kit::temp_dir temp_{"engine-files"};
  fs::path dir_ = temp_.path();
};

}  // namespace

TEST_F(engine_files_test, build_record_is_one_json_document_without_a_byte_order_mark) {
  struct row {
    const char* name;
    std::string bytes;
    bool ok;
  };
  // Only the form is judged: "[1,2]" passes although it has no commit or build time.
  const row rows[] = {
      {"object", R"({"commit":"a","built_at":"b"})", true},
      {"surrounding white space", " \r\n\t{\"commit\":\"a\"}\n ", true},
      {"an array is still a document", "[1,2]", true},
      {"byte-order mark", "\xEF\xBB\xBF{\"commit\":\"a\"}", false},
      {"trailing text", "{\"commit\":\"a\"} x", false},
      {"malformed", "{\"commit\":", false},
      {"empty", "", false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    // Each row rewrites the same file, and opening it for output drops the bytes of the row
    // before.
    EXPECT_EQ(read_build_info_file(write("build_info.json", r.bytes)).has_value(), r.ok);
  }
  EXPECT_FALSE(read_build_info_file(dir_ / "missing.json"));
}

TEST_F(engine_files_test, bundled_engine_is_found_only_at_its_place_in_the_resources) {
  EXPECT_FALSE(find_bundled_engine_in(dir_));
  write("tovane-engine/other.exe", "x");
  // The folder alone is not enough while it holds only another file.
  EXPECT_FALSE(find_bundled_engine_in(dir_));
  fs::create_directories(dir_ / "tovane-engine" / "tovane-engine.exe");  // any kind of entry counts
  EXPECT_EQ(find_bundled_engine_in(dir_), dir_ / "tovane-engine" / "tovane-engine.exe");
}

TEST_F(engine_files_test, a_process_runs_the_program_only_when_its_executable_is_that_file) {
  const fs::path program = dir_ / "tovane-engine" / "tovane-engine.exe";
  fs::create_directories(program.parent_path());
  // A copy has the same bytes as /bin/sleep but is another file, which is why the check against
  // "/bin/sleep" below must fail.
  fs::copy_file("/bin/sleep", program);
  // Sleeping for 300 seconds keeps the child alive through the checks; it is killed explicitly
  // further down.
  auto child = tovane::platform::spawn({.program = program, .args = {"300"}});
  ASSERT_TRUE(child) << child.error();
  const auto pid = static_cast<std::uint64_t>(child->pid());
  EXPECT_TRUE(process_runs_program(pid, program));
  // Another spelling of the same path must match too.
  EXPECT_TRUE(process_runs_program(pid, dir_ / "tovane-engine" / ".." / "tovane-engine" / "tovane-engine.exe"));
  EXPECT_FALSE(process_runs_program(pid, "/bin/sleep"));
  EXPECT_FALSE(process_runs_program(static_cast<std::uint64_t>(::getpid()), program));
  // An update replaced the file while the old engine kept running: still that program.
  fs::remove(program);
  // Linux now shows the child's executable link with " (deleted)" added, and this copy is a new
  // file at the old path. Neither the plain link text nor the file's identity would match by
  // itself.
  fs::copy_file("/bin/sleep", program);
  EXPECT_TRUE(process_runs_program(pid, program));
  child->kill_and_reap();
  // Once the child is reaped, its pid no longer names a running process.
  EXPECT_FALSE(process_runs_program(pid, program));
}

TEST_F(engine_files_test, a_busy_port_gives_a_system_assigned_one) {
  // Held open to the end of the test, so the port stays taken during the calls to choose_port.
  const tovane::platform::unique_fd busy(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port in addr is still 0, which asks the system to assign a free one; getsockname reads it
  // back below.
  ASSERT_EQ(::bind(busy.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(busy.get(), 1), 0);
  socklen_t len = sizeof addr;
  ::getsockname(busy.get(), reinterpret_cast<sockaddr*>(&addr), &len);
  // The port is stored in network byte order. On a little-endian machine 8765 (0x223D) would
  // otherwise read as 15650 (0x3D22).
  const std::uint16_t taken = ntohs(addr.sin_port);

  const std::uint16_t chosen = choose_port(taken);
  EXPECT_NE(chosen, taken);
  EXPECT_NE(chosen, 0);
  EXPECT_NE(choose_port(0), 0);
  // A free port is kept: the one just assigned was released again.
  EXPECT_EQ(choose_port(chosen), chosen);
}
