/*
 * Checks how the shell's loop ends and how its main window reacts to a close, with the app built
 * by the real builder on a headless backend. Both tests run the loop on a second thread and drive
 * it from the test thread, by an exit call, simulated closes or posted work. Results are read
 * after the join or after a polled wait, so the loop has had time to act.
 */
#include <signal.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <thread>

#include "lib/installer_runtime.hpp"
#include "common/wait_for.hpp"
#include "engine/engine_runtime.hpp"
#include "framework/headless/headless_backend.hpp"
#include "home/temp_home.hpp"
#include "lib/run.hpp"
#include "lib/shell_events.hpp"
#include "ollama/ollama_runtime.hpp"
#include "platform/process.hpp"

namespace tovane {
namespace {

using namespace std::chrono_literals;

platform::child_process sleeper() {
  platform::spawn_options o;
  o.program = "/bin/sleep";
  o.args = {"300"};
  auto child = platform::spawn(o);
  if (!child) throw std::runtime_error(child.error());
  return std::move(*child);
}

// Signal 0 delivers nothing and only asks whether the pid exists. A child that has ended but was
// not waited for still exists, so this is true only once the child has been reaped as well.
bool gone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

TEST(Exit, StopsOnlyTheChildrenThisProgramStarted) {
  kit::temp_home home;
  auto team = std::make_shared<hub::TeamRuntime>();
  auto b = lib::make_builder(false, {"tovane_desktop"}, team);
  framework::app_context context;
  context.check_access = [](std::string_view, std::string_view, std::string_view) { return framework::caller_page{}; };
  auto built = b.build(context, std::make_unique<framework::headless::backend>());
  ASSERT_TRUE(built && *built);
  auto& app = **built;

  auto engine = sleeper();
  auto ollama = sleeper();
  auto found_running = sleeper();  // an engine this program only found: never registered
  // Read before the handles are moved into the runtimes below; afterwards the pids are all the
  // test has left to check these two children by.
  const pid_t engine_pid = engine.pid(), ollama_pid = ollama.pid();
  app.state<engine::EngineRuntime>().store_child(std::move(engine));
  app.state<engine::EngineRuntime>().set_url("http://127.0.0.1:8765");
  app.state<ollama::OllamaRuntime>().child.set(std::move(ollama));

  std::vector<framework::run_event_kind> seen;
  std::thread loop([&] {
    app.run([&](framework::application& a, const framework::run_event& e) {
      seen.push_back(e.kind);
      lib::on_run_event(a, e);
    });
  });
  app.exit(0);
  loop.join();

  EXPECT_TRUE(gone(engine_pid));
  EXPECT_TRUE(gone(ollama_pid));
  EXPECT_TRUE(found_running.running());
  EXPECT_EQ(app.state<engine::EngineRuntime>().url(), std::nullopt);
  EXPECT_FALSE(app.state<engine::EngineRuntime>().holds_child());
  EXPECT_EQ(seen.back(), framework::run_event_kind::exit);
}

TEST(ShellEvents, KeepAliveHidesMainInsteadOfClosingIt) {
  kit::temp_home home;
  auto team = std::make_shared<hub::TeamRuntime>();
  auto b = lib::make_builder(false, {"tovane_desktop"}, team);
  auto hb_owner = std::make_unique<framework::headless::backend>();
  // build takes ownership of the backend, so the raw pointer is kept first, to simulate closes and
  // read window records.
  auto* hb = hb_owner.get();
  auto built = b.build({}, std::move(hb_owner));
  ASSERT_TRUE(built && *built);
  auto& app = **built;
  std::thread loop([&] { app.run(lib::on_run_event); });
  ASSERT_TRUE(kit::wait_for([&] { return hb->record("main").has_value(); }, 30s));

  app.state<lib::InstallerRuntime>().keep_alive = true;
  hb->user_close("main");
  ASSERT_TRUE(kit::wait_for([&] { return !hb->record("main")->visible; }, 30s));
  EXPECT_TRUE(hb->record("main")->open);

  // A second start brings it back.
  app.post_main([&] { lib::on_second_instance(app, {"tovane_desktop"}, "/"); });
  ASSERT_TRUE(kit::wait_for([&] { return hb->record("main")->visible; }, 30s));

  // With the flag off, the same close must end the window and with it the loop; otherwise the join
  // would block.
  app.state<lib::InstallerRuntime>().keep_alive = false;
  hb->user_close("main");
  loop.join();
  EXPECT_FALSE(hb->record("main")->open);
}

}  // namespace
}  // namespace tovane
