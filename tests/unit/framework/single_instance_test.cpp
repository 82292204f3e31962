#include <grp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <thread>

#include "common/skip_or_fail.hpp"
#include "common/temp_dir.hpp"
#include "common/wait_for.hpp"
#include "framework/plugins/deep_link.hpp"
#include "framework/plugins/hand_over_message.hpp"
#include "framework/plugins/single_instance.hpp"
#include "headless/headless_app.hpp"
#include "instance/fake_instance.hpp"

namespace tovane {
namespace {

// A private runtime folder for this test (each test case runs in a process of its own).
class runtime_dir {
 public:
  explicit runtime_dir(mode_t mode = 0700) {
    std::filesystem::permissions(path(), static_cast<std::filesystem::perms>(mode));
    ::setenv("XDG_RUNTIME_DIR", path().c_str(), 1);
  }
  ~runtime_dir() { ::unsetenv("XDG_RUNTIME_DIR"); }
  const std::filesystem::path& path() const { return dir_.path(); }

 private:
  kit::temp_dir dir_{"si"};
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
  kit::headless_app running(std::move(first));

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

  ASSERT_TRUE(kit::wait_for(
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
    kit::headless_app gone(std::move(b));
  }
  // A socket file nobody listens on, as a crash would leave it.
  std::filesystem::path stale = dir.path() / "ai.tovane.test.sock";
  std::ofstream(stale.string()) << "";
  framework::builder b;
  b.plugin(std::make_unique<framework::single_instance_plugin>(nullptr));
  kit::headless_app h(std::move(b));
  EXPECT_TRUE(std::filesystem::is_socket(stale));
}

// One start with the single-instance plugin on the headless backend; null when it handed over.
tovane::result<std::unique_ptr<framework::application>> start(std::vector<std::string> args = {"/opt/tovane"}) {
  framework::builder b;
  b.plugin(std::make_unique<framework::single_instance_plugin>(nullptr));
  b.arguments(std::move(args));
  framework::app_context context;
  context.identifier = "ai.tovane.test";
  return b.build(context, std::make_unique<framework::headless::backend>());
}

TEST(SingleInstance, OnlyATakenStartEndsAndOneThatNoInstanceTookFails) {
  using how = kit::fake_instance::behaviour;
  struct row {
    std::string name;
    how behaviour;
    char answer;
    std::optional<std::string> error;  // else the start proceeds or ends
    bool ends;
  };
  const std::vector<row> rows = {
      {"taken", how::answers, 'k', std::nullopt, true},
      {"ending", how::answers, 'x', std::nullopt, false},
      {"hangs up", how::hangs_up, 0, "single-instance: the running instance did not take this start", false},
      {"never answers", how::never_accepts, 0, "single-instance: the running instance did not answer", false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    runtime_dir dir;
    const auto path = dir.path() / "ai.tovane.test.sock";
    kit::fake_instance running(path, r.behaviour, r.answer);
    auto built = start({"/opt/tovane", "tovane://open"});
    if (r.error) {
      ASSERT_FALSE(built);
      EXPECT_EQ(built.error(), *r.error);
      continue;
    }
    ASSERT_TRUE(built) << built.error();
    EXPECT_EQ(*built == nullptr, r.ends);
    if (r.ends) continue;
    // The start that followed an ending instance listens in its place.
    auto later = start();
    ASSERT_TRUE(later) << later.error();
    EXPECT_EQ(*later, nullptr);
  }
}

// A user other than the one the tests run as (root), for peers that must be refused.
constexpr uid_t other_user = 65534;

// Tests with a peer process of another user, which only root can start; elsewhere they skip,
// except under CI.
class SingleInstanceOtherUser : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) TOVANE_SKIP_OR_FAIL("needs root to start a process of another user");
  }
};

TEST_F(SingleInstanceOtherUser, AStartDoesNotHandItsArgumentsToAnInstanceOfAnotherUser) {
  runtime_dir dir;
  // It would take the start, and so end it, if it were asked.
  kit::fake_instance foreign(dir.path() / "ai.tovane.test.sock", kit::fake_instance::behaviour::answers, 'k',
                             other_user);
  auto built = start({"/opt/tovane", "tovane://open?secret=1"});
  ASSERT_FALSE(built);
  EXPECT_EQ(built.error(), "single-instance: single instance: the listening socket belongs to another user");
}

// Connects to the instance's socket as uid from a child process and hands over args; answers the
// child's exit code: 0 when the instance took them, 1 when the connection ended without that answer.
int hand_over_as(uid_t uid, const std::filesystem::path& dir, const std::vector<std::string>& args) {
  const auto message = framework::write_hand_over({args, "/"});
  if (!message) return -1;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, "ai.tovane.test.sock");  // from inside the folder: no other folder needs opening
  const pid_t child = ::fork();
  if (child == 0) {
    // Only system calls in the child of a threaded process.
    if (::chdir(dir.c_str()) != 0 || ::setgroups(0, nullptr) != 0 || ::setresgid(uid, uid, uid) != 0 ||
        ::setresuid(uid, uid, uid) != 0)
      ::_exit(10);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) ::_exit(11);
    const timeval limit{30, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    // A refusal may come as a close or a reset, before or after the message is sent.
    (void)::send(fd, message->data(), message->size(), MSG_NOSIGNAL);
    ::shutdown(fd, SHUT_WR);
    char answer = 0;
    ::_exit(::read(fd, &answer, 1) == 1 && answer == 'k' ? 0 : 1);
  }
  int status = 0;
  if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

TEST_F(SingleInstanceOtherUser, TheInstanceTakesStartsOfItsOwnUserOnlyEvenWhenItsSocketIsOpenToAll) {
  runtime_dir dir;
  std::mutex m;
  std::vector<std::vector<std::string>> received;
  framework::builder b;
  b.plugin(std::make_unique<framework::single_instance_plugin>(
      [&](framework::application&, const std::vector<std::string>& args, const std::string&) {
        std::lock_guard lock(m);
        received.push_back(args);
      }));
  kit::headless_app running(std::move(b));
  // The folder and the socket lose their privacy, as a careless change of modes would do: the
  // peer's user is then all that keeps other users out.
  std::filesystem::permissions(dir.path(), std::filesystem::perms(0711));
  std::filesystem::permissions(dir.path() / "ai.tovane.test.sock", std::filesystem::perms(0666));

  EXPECT_EQ(hand_over_as(other_user, dir.path(), {"/opt/tovane", "tovane://open?from=other"}), 1);
  EXPECT_EQ(hand_over_as(::getuid(), dir.path(), {"/opt/tovane", "tovane://open?from=me"}), 0);
  ASSERT_TRUE(kit::wait_for(
      [&] {
        std::lock_guard lock(m);
        return !received.empty();
      },
      std::chrono::seconds(10)));
  std::lock_guard lock(m);
  EXPECT_EQ(received, (std::vector<std::vector<std::string>>{{"/opt/tovane", "tovane://open?from=me"}}));
}

TEST(SingleInstance, AStartDuringTheFirstInstancesExitBecomesTheNextInstance) {
  runtime_dir dir;
  auto first = start();
  ASSERT_TRUE(first && *first);
  std::optional<tovane::result<std::unique_ptr<framework::application>>> during;
  std::thread loop([&] {
    (*first)->run([&](framework::application&, const framework::run_event& e) {
      // The exit callbacks may take long (the engine is stopped here); a start meanwhile:
      if (e.kind == framework::run_event_kind::exit_requested) during.emplace(start({"/opt/tovane", "tovane://x"}));
    });
  });
  (*first)->exit(0);
  loop.join();
  ASSERT_TRUE(during && *during) << (during ? during->error() : "no start");
  EXPECT_NE(**during, nullptr) << "the start was handed to the instance that was exiting";
  first->reset();
  auto later = start();
  ASSERT_TRUE(later) << later.error();
  EXPECT_EQ(*later, nullptr);
}

TEST(SingleInstance, ASuccessorsSocketOutlivesItsPredecessor) {
  runtime_dir dir;
  const auto path = dir.path() / "ai.tovane.test.sock";
  auto predecessor = start();
  ASSERT_TRUE(predecessor && *predecessor);
  // The predecessor's socket file is gone (a cleaner of the folder took it); a new start takes the path.
  std::filesystem::remove(path);
  auto successor = start();
  ASSERT_TRUE(successor && *successor);
  predecessor->reset();
  EXPECT_TRUE(std::filesystem::is_socket(path));
  auto later = start();
  ASSERT_TRUE(later) << later.error();
  EXPECT_EQ(*later, nullptr);
}

TEST(SingleInstance, ARuntimeFolderOthersCanEnterIsRefused) {
  runtime_dir dir(0755);
  auto guard = framework::single_instance_plugin::guard_dir();
  ASSERT_FALSE(guard);
  EXPECT_EQ(guard.error(), "XDG_RUNTIME_DIR: " + dir.path().string() + " is not private to this user");
}

}  // namespace
}  // namespace tovane
