#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "framework/plugins/deep_link.hpp"
#include "framework/plugins/single_instance.hpp"
#include "headless_fixture.hpp"

namespace tovane {
namespace {

// A private runtime folder for this test (each test case runs in a process of its own).
class runtime_dir {
 public:
  explicit runtime_dir(mode_t mode = 0700) {
    char pattern[] = "/tmp/tovane-si-XXXXXX";
    path_ = ::mkdtemp(pattern);
    std::filesystem::permissions(path_, static_cast<std::filesystem::perms>(mode));
    ::setenv("XDG_RUNTIME_DIR", path_.c_str(), 1);
  }
  ~runtime_dir() {
    ::unsetenv("XDG_RUNTIME_DIR");
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

struct hand_off {
  std::vector<std::string> args;
  std::string cwd;
};

TEST(SingleInstance, ASecondStartHandsItsArgumentsToTheFirstAndEnds) {
  runtime_dir dir;
  std::mutex m;
  std::vector<hand_off> received;
  framework::builder first;
  first.plugin(std::make_unique<framework::single_instance_plugin>(
      [&](framework::application&, const std::vector<std::string>& args, const std::string& cwd) {
        std::lock_guard lock(m);
        received.push_back({args, cwd});
      }));
  first.plugin(std::make_unique<framework::deep_link_plugin>());
  test::headless_app running(std::move(first));

  struct stat st {};
  ASSERT_EQ(::stat((dir.path() / "ai.tovane.test.sock").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  framework::builder second;
  second.plugin(std::make_unique<framework::single_instance_plugin>(nullptr));
  second.arguments({"/opt/tovane", "tovane://open?x=1"});
  framework::app_context context;
  context.identifier = "ai.tovane.test";
  auto built = second.build(context, std::make_unique<framework::headless::backend>());
  ASSERT_TRUE(built) << built.error();
  EXPECT_EQ(*built, nullptr);

  ASSERT_TRUE(framework::headless::backend::wait_for(
      [&] {
        std::lock_guard lock(m);
        return !received.empty();
      },
      std::chrono::seconds(10)));
  std::lock_guard lock(m);
  EXPECT_EQ(received[0].args, (std::vector<std::string>{"/opt/tovane", "tovane://open?x=1"}));
  EXPECT_EQ(received[0].cwd, std::filesystem::current_path().string());
  EXPECT_EQ(running.app().plugin<framework::deep_link_plugin>()->current(),
            (std::vector<std::string>{"tovane://open?x=1"}));
}

TEST(SingleInstance, AStaleSocketIsReplaced) {
  runtime_dir dir;
  {
    framework::builder b;
    b.plugin(std::make_unique<framework::single_instance_plugin>(nullptr));
    test::headless_app gone(std::move(b));
  }
  // A socket file nobody listens on, as a crash would leave it.
  std::filesystem::path stale = dir.path() / "ai.tovane.test.sock";
  std::ofstream(stale.string()) << "";
  framework::builder b;
  b.plugin(std::make_unique<framework::single_instance_plugin>(nullptr));
  test::headless_app h(std::move(b));
  EXPECT_TRUE(std::filesystem::is_socket(stale));
}

TEST(SingleInstance, ARuntimeFolderOthersCanEnterIsRefused) {
  runtime_dir dir(0755);
  auto guard = framework::single_instance_plugin::guard_dir();
  ASSERT_FALSE(guard);
  EXPECT_EQ(guard.error(), "XDG_RUNTIME_DIR: " + dir.path().string() + " is not private to this user");
}

}  // namespace
}  // namespace tovane
