#include "xvfb/xvfb.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

#include <X11/Xlib.h>
#include <sys/stat.h>

#include "common/skip_or_fail.hpp"
#include "common/temp_dir.hpp"

namespace tovane::kit {
namespace {

namespace fs = std::filesystem;

// Puts a folder first on PATH for one scope.
class path_first {
 public:
  explicit path_first(const fs::path& dir) : old_(std::getenv("PATH") ? std::getenv("PATH") : "") {
    ::setenv("PATH", (dir.string() + ":" + old_).c_str(), 1);
  }
  ~path_first() { ::setenv("PATH", old_.c_str(), 1); }
  path_first(const path_first&) = delete;
  path_first& operator=(const path_first&) = delete;

 private:
  std::string old_;
};

// How many times the fake was started.
int starts(const temp_dir& dir) {
  std::ifstream in(dir.path("starts"));
  int n = 0;
  in >> n;
  return n;
}

bool display_opens(const std::string& display) {
  Display* d = XOpenDisplay(display.c_str());
  if (d == nullptr) return false;
  XCloseDisplay(d);
  return true;
}

// A fake Xvfb that counts its starts and fails the first `failing` of them in its own way, then runs
// the real one with the same arguments ("-displayfd FD ...").
TEST(Xvfb, AStartThatFailsIsRetriedAFewTimesAndAServerThatEndsIsNotTakenForReady) {
  const std::string real = command_output("command -v Xvfb");
  if (real.empty()) TOVANE_SKIP_OR_FAIL("Xvfb is not installed");
  struct row {
    const char* name;
    const char* failure;  // what a failing start does, in bash
    int failing;
    bool started;
    int expected_starts;
  };
  const row rows[] = {
      {"exits at once, once", "exit 1", 1, true, 2},
      {"names a display, then exits, once", "echo 59999 >&$2; exit 0", 1, true, 2},
      {"exits at once, every time", "exit 1", 100, false, 3},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    temp_dir dir("xvfb");
    const fs::path fake = dir.path("Xvfb");
    std::ofstream(fake) << "#!/bin/bash\n"
                        << "n=$(( $(cat '" << dir.path("starts").string() << "' 2>/dev/null || echo 0) + 1 ))\n"
                        << "echo $n > '" << dir.path("starts").string() << "'\n"
                        << "if [ $n -le " << r.failing << " ]; then " << r.failure << "; fi\n"
                        << "exec '" << real.substr(0, real.find('\n')) << "' \"$@\"\n";
    ASSERT_EQ(::chmod(fake.c_str(), 0755), 0);
    std::unique_ptr<xvfb> server;
    {
      path_first on_path(dir.path());
      server = xvfb::start();
    }
    EXPECT_EQ(starts(dir), r.expected_starts);
    ASSERT_EQ(server != nullptr, r.started);
    if (!server) continue;
    EXPECT_EQ(std::string(std::getenv("DISPLAY") ? std::getenv("DISPLAY") : ""), server->display());
    EXPECT_TRUE(display_opens(server->display())) << server->display();
  }
}

}  // namespace
}  // namespace tovane::kit
