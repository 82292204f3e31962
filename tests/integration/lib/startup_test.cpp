/*
 * Runs the real start-up code on its own thread against the headless backend, while the test
 * thread looks at the windows, menus and answers that the backend records. A test first prepares a
 * temporary home and its config.json, then creates running_shell, waits for "main", checks the
 * records and closes the window to get the exit code. The two threads share the backend pointer,
 * which the factory sets during the run. The home is declared before the shell, so the shell's
 * thread is joined before the home goes away.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "common/wait_for.hpp"
#include "framework/app_origin.hpp"
#include "framework/headless/headless_backend.hpp"
#include "home/temp_home.hpp"
#include "lib/run.hpp"
#include "updates_off.hpp"

namespace tovane {
namespace {

using namespace std::chrono_literals;
using framework::headless::backend;

// The real run on the headless backend, on a thread standing in for the main thread.
class running_shell {
 public:
  running_shell() {
    char program[] = "tovane_desktop";
    char* argv[] = {program};
    auto options = lib::default_options(1, argv);
    // The run takes ownership of the backend, so a raw pointer is kept here before the move. It is
    // usable just as long as the run keeps the backend alive.
    options.make_backend = [this]() -> tovane::result<std::unique_ptr<framework::backend>> {
      auto b = std::make_unique<backend>();
      backend_ = b.get();
      return std::unique_ptr<framework::backend>(std::move(b));
    };
    thread_ = std::thread(
        [this, options = std::move(options)]() mutable { code_.set_value(lib::run_with(std::move(options))); });
  }
  ~running_shell() {
    // A failed ASSERT leaves the test before close_and_wait, and destroying a std::thread that is
    // still joinable ends the process. Closing "main" lets the run return, so the join can finish.
    // After close_and_wait the thread is no longer joinable and nothing happens here.
    if (thread_.joinable()) {
      if (backend_) backend_.load()->user_close("main");
      thread_.join();
    }
  }
  // The backend once the main window exists.
  backend* wait_for_main() {
    // The pointer stays null until the factory has run, so it is tested before the record is asked
    // for. After 30 seconds the caller gets nullptr.
    if (!kit::wait_for([this] { return backend_ && backend_.load()->record("main"); }, 30s)) return nullptr;
    return backend_;
  }
  int close_and_wait() {
    // The close request has to come before the join, which would otherwise wait for a run that has
    // no reason to end. Call this once: a promise gives out its future a single time.
    backend_.load()->user_close("main");
    thread_.join();
    return code_.get_future().get();
  }

 private:
  // Atomic because the shell's thread writes it while the test thread polls it.
  std::atomic<backend*> backend_{nullptr};
  std::promise<int> code_;
  std::thread thread_;
};

TEST(StartUp, RunBuildsMainWithItsInitScript) {
  struct row {
    std::string name;
    // Without a value the row writes no config.json, which stands for a first start.
    std::optional<std::string> config;
    std::string page;
    framework::size inner;
    // Also the expected value for resizable and maximizable, and the opposite of centered: the
    // setup window is a fixed, centered one without decorations.
    bool decorated;
    std::string script;
  };
  // clang-format off
  const std::vector<row> rows = {
      {"fresh home", std::nullopt, "setup/index.html", {1040, 720}, false,
       "window.__TOVANE_DESKTOP__ = { surface: 'desktop-win', os: 'win', shortcut: 'Ctrl+Alt+Space', appVersion: "
       "'2.1.15' }; window.__TOVANE_SETUP_MODE = 'fresh';"},
      {"setup done at this version, own server",
       R"({"setup_completed": "1700000000", "last_run_version": "2.1.15", "shortcut": "CmdOrCtrl+Shift+K",)"
       R"( "servers": [{"id": "me-abc", "name": "Thuis \"1\"", "url": "https://127.0.0.1:1", "cert_fp": "", "own": true, "role": "admin"}]})",
       "index.html", {1280, 820}, true,
       "window.__TOVANE_DESKTOP__ = { surface: 'desktop-win', os: 'win', shortcut: 'Ctrl+Shift+K', appVersion: "
       "'2.1.15' }; window.__TOVANE_SETUP_MODE = 'none'; window.__TOVANE_SERVER__ = {\"name\":\"Thuis \\\"1\\\"\",\"own\":true};"},
  };
  // clang-format on
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    kit::temp_home home;
    // With the variable unset, the update switch below goes into the config.json directly under
    // app_dir, the same file the row writes.
    home.set_env("TOVANE_DESKTOP_PROFILE", std::nullopt);
    if (r.config) kit::write_text(home.app_dir() / "config.json", *r.config);
    // Comes after the row's config, because it adds its key to the existing file, and before the
    // shell starts and reads it. For the fresh home it creates a file whose "setup_completed" is
    // null, which must still count as fresh.
    test::turn_update_checks_off(home);
    running_shell shell;
    backend* b = shell.wait_for_main();
    ASSERT_NE(b, nullptr);
    const auto main = *b->record("main");
    EXPECT_EQ(main.options.url, framework::app_url(r.page));
    EXPECT_EQ(main.options.title, "Tovane");
    EXPECT_EQ(main.inner, r.inner);
    EXPECT_EQ(main.decorations, r.decorated);
    EXPECT_EQ(main.resizable, r.decorated);
    EXPECT_EQ(main.maximizable, r.decorated);
    EXPECT_EQ(main.options.centered, !r.decorated);
    // The whole script is compared, so the conversions count too: "CmdOrCtrl+Shift+K" in the
    // config arrives as "Ctrl+Shift+K", and the quotes in the server name arrive escaped.
    EXPECT_EQ(main.options.init_scripts, std::vector<std::string>{r.script});
    EXPECT_NE(main.bridge_script.find("__TOVANE_SHELL__"), std::string::npos);

    // The embedded pages are served on the own origin, and the grants follow the page's origin.
    const auto page = b->fetch_asset("/setup/index.html");
    ASSERT_TRUE(page.has_value());
    EXPECT_EQ(page->content_type, "text/html");
    // Called from the window's own address the command is allowed, and null says that no deep link
    // is waiting. The same command from a foreign origin below gets the refusal text as its value.
    auto own = b->invoke("main", main.url, "plugin:deep-link|get_current", json::value::object());
    ASSERT_EQ(own.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(own.get().value, nullptr);
    auto remote = b->invoke("main", "http://127.0.0.1:8765/", "plugin:deep-link|get_current", json::value::object());
    ASSERT_EQ(remote.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(remote.get().value, "Command plugin:deep-link|get_current not allowed by ACL");

    EXPECT_EQ(shell.close_and_wait(), 0);
  }
}

TEST(StartUp, TheBootWindowGetsTheFirstMenuAndItsItemsReachTheShell) {
  kit::temp_home home;
  home.set_env("TOVANE_DESKTOP_PROFILE", std::nullopt);
  // The Dutch locale is what makes the first menu read "Bestand".
  home.set_env("LANG", "nl_NL.UTF-8");
  kit::write_text(home.app_dir() / "config.json", R"({"setup_completed": "1", "last_run_version": "2.1.15"})");
  test::turn_update_checks_off(home);
  running_shell shell;
  backend* b = shell.wait_for_main();
  ASSERT_NE(b, nullptr);
  // The menu may be set after the window is recorded, so it needs its own wait before it is read.
  ASSERT_TRUE(kit::wait_for([&] { return b->record("main")->menu.has_value(); }, 10s));
  const auto menu = *b->record("main")->menu;
  ASSERT_EQ(menu.size(), 5u);
  EXPECT_EQ(menu[0].text, "Bestand");
  EXPECT_TRUE(menu[2].children[6].enabled) << "administrator items start enabled";
  EXPECT_EQ(menu[2].children[6].id, "go-models");

  // The menu-event handler is in place: an own item runs its script in "main".
  b->choose_menu_item("main", "search");
  ASSERT_TRUE(kit::wait_for([&] { return !b->record("main")->evaluated_scripts.empty(); }, 10s));
  // The script begins with a guard, so it does nothing on a page that has not defined __setTweak.
  EXPECT_EQ(b->record("main")->evaluated_scripts.back(),
            "(function(){ if (typeof window.__setTweak !== 'function') return; "
            "window.dispatchEvent(new Event('v3:search')); })();");
  EXPECT_EQ(shell.close_and_wait(), 0);
}

}  // namespace
}  // namespace tovane
