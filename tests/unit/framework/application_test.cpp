/*
 * Runs the application framework against a headless backend, from registration in a builder to the
 * exit code, and checks accelerator parsing and deep links besides. A test fills a builder and
 * moves it into kit::headless_app, whose main loop runs alongside the test thread. Window work is
 * handed to that loop through on_main, which also serves as a barrier: when it returns, work
 * posted earlier has been handled. Results are read back from the recorded run events, the
 * backend's window records and the exit code. Variables that a listener captures are declared
 * before the app, so they outlive it.
 */
#include <gtest/gtest.h>

#include <atomic>

#include <signal.h>
#include <string.h>
#include <unistd.h>

#include "common/wait_for.hpp"
#include "framework/plugins/deep_link.hpp"
#include "headless/headless_app.hpp"

namespace tovane {
namespace {

using framework::run_event_kind;
using framework::window_event_kind;

// Serves as a managed state. Its qualified name is part of an expected string in the first test,
// so renaming or moving it means changing that text too.
struct counter {
  int n = 0;
};
// Stays out of every manage call in these tests, so looking it up must throw; the expected message
// spells out its qualified name.
struct never_registered {};

// Writes its name to a shared log when initialized and returns an outcome fixed at construction,
// so a test can see how far a build got through its plugins.
class recording_plugin final : public framework::plugin {
 public:
  // The log is kept by reference and must outlive the plugin. The outcome may be given as an
  // init_outcome or as a failure, since both convert to the result type.
  recording_plugin(std::string name, std::vector<std::string>& log, tovane::result<framework::init_outcome> outcome)
      : name_(std::move(name)), log_(log), outcome_(std::move(outcome)) {}
  std::string_view name() const override { return name_; }
  tovane::result<framework::init_outcome> initialize(framework::application&) override {
    // The name is logged before the outcome is returned, so a plugin that fails or ends the
    // process still appears in the log.
    log_.push_back(name_);
    return outcome_;
  }

 private:
  std::string name_;
  std::vector<std::string>& log_;
  tovane::result<framework::init_outcome> outcome_;
};

TEST(Builder, RegistersInOrderAndRefusesASecondStateOfOneType) {
  framework::builder b;
  std::vector<std::string> init;
  b.plugin(std::make_unique<recording_plugin>("first", init, framework::init_outcome::proceed));
  b.manage<counter>();
  b.plugin(std::make_unique<recording_plugin>("second", init, framework::init_outcome::proceed));
  b.on_window_event([](framework::window&, framework::window_event&) {});
  // The refused second registration must leave no trace: the order checked next lists the counter
  // once.
  EXPECT_THROW(b.manage<counter>(), std::logic_error);
  // Plugins, states and listeners share one sequence. It has to be read before the builder is
  // moved into the app.
  EXPECT_EQ(b.registration_order(),
            (std::vector<std::string>{"plugin first", "state tovane::(anonymous namespace)::counter", "plugin second",
                                      "window-event listener"}));
  kit::headless_app h(std::move(b));
  // Plugins have been initialized by the time the app's constructor returns, so the log can be
  // read without waiting.
  EXPECT_EQ(init, (std::vector<std::string>{"first", "second"}));
  EXPECT_NE(h.app().try_state<counter>(), nullptr);
  // try_state answers null for a type that was not registered, where state throws.
  EXPECT_EQ(h.app().try_state<int>(), nullptr);
}

TEST(Builder, AskingForAnUnregisteredStateNamesItsType) {
  framework::builder b;
  b.manage<counter>();
  kit::headless_app h(std::move(b));
  // state hands out a reference to the managed object, so the 3 written here is seen by the next
  // lookup.
  h.app().state<counter>().n = 3;
  EXPECT_EQ(h.app().state<counter>().n, 3);
  try {
    h.app().state<never_registered>();
    ADD_FAILURE() << "an unregistered state was handed out";
  } catch (const std::logic_error& e) {
    EXPECT_EQ(std::string(e.what()), "state not registered: tovane::(anonymous namespace)::never_registered");
  }
}

// Both builds write to the same log, and the plugin named after must be missing from it each time.
TEST(Builder, StopsAtTheFirstPluginThatFailsOrHandsTheStartOver) {
  std::vector<std::string> init;
  {
    framework::builder b;
    b.plugin(std::make_unique<recording_plugin>("guard", init, tovane::fail("socket in use")));
    b.plugin(std::make_unique<recording_plugin>("after", init, framework::init_outcome::proceed));
    auto built = b.build({}, std::make_unique<framework::headless::backend>());
    ASSERT_FALSE(built);
    // The builder puts the plugin's name and a colon before the failure text.
    EXPECT_EQ(built.error(), "guard: socket in use");
  }
  {
    framework::builder b;
    b.plugin(std::make_unique<recording_plugin>("handover", init, framework::init_outcome::end_process));
    b.plugin(std::make_unique<recording_plugin>("after", init, framework::init_outcome::proceed));
    auto built = b.build({}, std::make_unique<framework::headless::backend>());
    ASSERT_TRUE(built);
    // Handing the start over counts as success but yields a null application, so a caller has to
    // check the pointer as well as the result.
    EXPECT_EQ(*built, nullptr);
  }
  EXPECT_EQ(init, (std::vector<std::string>{"guard", "handover"}));
}

TEST(Lifecycle, ClosingTheLastWindowExitsUnlessAListenerKeepsIt) {
  // The listener reads this on the main loop while the test thread changes it, hence the atomic;
  // the list of seen events is guarded by a mutex for the same reason.
  std::atomic<bool> keep{true};
  std::vector<std::string> seen;
  std::mutex seen_mutex;
  framework::builder b;
  b.on_window_event([&](framework::window& w, framework::window_event& e) {
    std::lock_guard lock(seen_mutex);
    seen.push_back(w.label() + (e.kind() == window_event_kind::close_requested ? " close" : " other"));
    if (e.kind() == window_event_kind::close_requested && keep) {
      // Preventing the close leaves the window open, and hiding it is a separate step. The record
      // is therefore expected to be open but not visible.
      e.prevent_close();
      (void)w.hide();
    }
  });
  kit::headless_app h(std::move(b));
  h.open("main");
  h.backend().user_close("main");
  // Waits until the main loop has handled the close request; without it the checks below could run
  // too early.
  h.on_main([] { return 0; });
  EXPECT_TRUE(h.backend().record("main")->open);
  EXPECT_FALSE(h.backend().record("main")->visible);
  EXPECT_EQ(h.run_events(), (std::vector<run_event_kind>{run_event_kind::ready}));

  keep = false;
  h.backend().user_close("main");
  ASSERT_TRUE(kit::wait_for([&] { return h.ended(); }, std::chrono::seconds(10)));
  EXPECT_EQ(h.run_events(),
            (std::vector<run_event_kind>{run_event_kind::ready, run_event_kind::exit_requested, run_event_kind::exit}));
  EXPECT_FALSE(h.backend().record("main")->open);
  std::lock_guard lock(seen_mutex);
  // The first close was kept and stops there. The second goes through and is followed by one
  // further window event.
  EXPECT_EQ(seen, (std::vector<std::string>{"main close", "main close", "main other"}));
}

TEST(Lifecycle, ExitRunsBothExitEventsAndEndsWithTheCode) {
  kit::headless_app h;
  h.open("main");
  // The window is still open here, so the exit does not depend on the last window closing.
  h.app().exit(7);
  ASSERT_TRUE(kit::wait_for([&] { return h.ended(); }, std::chrono::seconds(10)));
  EXPECT_EQ(h.exit_code(), 7);
  EXPECT_EQ(h.run_events(),
            (std::vector<run_event_kind>{run_event_kind::ready, run_event_kind::exit_requested, run_event_kind::exit}));
}

TEST(Lifecycle, TerminationSignalsEndTheLoopLikeAnExitRequest) {
  // A signal ends the app for good, so each one gets a fresh app.
  for (const int signo : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(sigabbrev_np(signo));
    kit::headless_app h;
    h.open("main");
    // The signal must not be sent before the loop is up: with no handling in place, its default
    // action would end the test process itself.
    ASSERT_TRUE(
        kit::wait_for([&] { return !h.run_events().empty() && h.run_events().front() == run_event_kind::ready; },
                      std::chrono::seconds(10)));
    ASSERT_EQ(::kill(::getpid(), signo), 0);
    ASSERT_TRUE(kit::wait_for([&] { return h.ended(); }, std::chrono::seconds(10)));
    // Ending by a signal counts as a normal exit, so the code is 0 and not one derived from the
    // signal number.
    EXPECT_EQ(h.exit_code(), 0);
    EXPECT_EQ(h.run_events(), (std::vector<run_event_kind>{run_event_kind::ready, run_event_kind::exit_requested,
                                                           run_event_kind::exit}));
    EXPECT_FALSE(h.backend().record("main")->open);
  }
}

TEST(Lifecycle, AFailedSetupEndsWithCode101AndItsText) {
  framework::builder b;
  b.setup([](framework::application&) -> tovane::result<void> { return tovane::fail("no menu"); });
  // Capturing starts before the app exists, because setup runs as part of its start and may write
  // at once.
  testing::internal::CaptureStderr();
  int code = 0;
  {
    // The inner scope destroys the app before the captured text is read, so the app has finished
    // writing by then.
    kit::headless_app h(std::move(b));
    ASSERT_TRUE(kit::wait_for([&] { return h.ended(); }, std::chrono::seconds(10)));
    code = h.exit_code();
    // A failed setup skips the ready event, yet both exit events still run.
    EXPECT_EQ(h.run_events(), (std::vector<run_event_kind>{run_event_kind::exit_requested, run_event_kind::exit}));
  }
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Failed to setup app: no menu\n");
  EXPECT_EQ(code, 101);
}

TEST(Windows, LabelsAreUniqueAndMenusFollowEveryWindow) {
  kit::headless_app h;
  auto main = h.open("main");
  // The lambda returns whether the window was created, so false means the second use of the label
  // was refused.
  EXPECT_FALSE(h.on_main([&] {
    framework::window_options o;
    o.label = "main";
    return h.app().create_window(o).has_value();
  }));
  framework::menu_bar bar{{"file", "Bestand", "", true, false, {}}};
  EXPECT_TRUE(h.on_main([&] { return h.app().set_menu(bar).has_value(); }));
  // This window is opened after the menu was set and must still get it; removing the menu then has
  // to reach both windows.
  h.open("local");
  EXPECT_TRUE(h.backend().record("local")->menu.has_value());
  EXPECT_TRUE(h.on_main([&] { return h.app().remove_menu().has_value(); }));
  EXPECT_FALSE(h.backend().record("main")->menu.has_value());
  EXPECT_FALSE(h.backend().record("local")->menu.has_value());
}

TEST(Windows, CreationFailureIsTheBackendsText) {
  framework::headless::options opts;
  opts.fail_window_creation = "no display";
  kit::headless_app h({}, opts);
  // The error text is carried out of the main loop as a plain string, and an empty one would mean
  // that the window was created after all.
  auto error = h.on_main([&] {
    framework::window_options o;
    o.label = "main";
    auto w = h.app().create_window(o);
    return w ? std::string() : w.error();
  });
  EXPECT_EQ(error, "no display");
}

TEST(Accelerator, ParsesModifiersAndOneKey) {
  struct row {
    std::string_view text;
    bool ok;
    // The spelling that to_string gives back. Names are matched without regard to case, so alt+f4
    // becomes Alt+F4, and CmdOrCtrl turns into Ctrl. Blanks around the plus, a missing key, an
    // unknown modifier and F25 are refused.
    std::string canonical;
  };
  const std::vector<row> rows = {
      {"Ctrl+Alt+Space", true, "Ctrl+Alt+Space"},
      {"CmdOrCtrl+Shift+K", true, "Ctrl+Shift+K"},
      {"Super+Space", true, "Super+Space"},
      {"alt+f4", true, "Alt+F4"},
      {"Alt + Space", false, ""},
      {"Ctrl+", false, ""},
      {"Hyper+K", false, ""},
      {"Ctrl+F25", false, ""},
      {"", false, ""},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.text);
    auto parsed = framework::parse_accelerator(r.text);
    EXPECT_EQ(parsed.has_value(), r.ok);
    if (parsed) {
      EXPECT_EQ(framework::to_string(*parsed), r.canonical);
    }
  }
}

TEST(DeepLink, OnlyOneUrlOfTheSchemeBecomesTheCurrentLink) {
  framework::builder b;
  b.plugin(std::make_unique<framework::deep_link_plugin>());
  // The first argument is the program's path, so the URL is the one argument that counts. It
  // becomes the current link during the start, before any page listens.
  b.arguments({"/opt/tovane", "tovane://start"});
  kit::headless_app h(std::move(b));
  auto* links = h.app().plugin<framework::deep_link_plugin>();
  ASSERT_NE(links, nullptr);
  EXPECT_EQ(links->current(), (std::vector<std::string>{"tovane://start"}));
  h.open("main");
  const std::string page = framework::app_url("index.html");
  // Events reach a page that has asked for them, so listening has to come before the rows are
  // offered.
  ASSERT_TRUE(h.call("main", page, "plugin:event|listen", {{"event", "deep-link://new-url"}}).ok);

  struct row {
    std::string name;
    std::vector<std::string> args;
    bool taken;
  };
  const std::vector<row> rows = {
      {"no argument", {"/opt/tovane"}, false},
      {"two arguments", {"/opt/tovane", "tovane://a", "tovane://b"}, false},
      {"other scheme", {"/opt/tovane", "https://tovane.ai/x"}, false},
      {"not a URL", {"/opt/tovane", "just words"}, false},
      {"scheme in capitals", {"/opt/tovane", "TOVANE://x"}, true},
      {"path and query", {"/opt/tovane", "tovane://join/abc?code=1"}, true},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(h.on_main([&] { return links->offer_arguments(h.app(), r.args); }), r.taken);
  }
  h.on_main([] { return 0; });
  const auto events = h.backend().record("main")->events;
  // Two of the six rows are taken, and each gives one event; the refused rows send nothing.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1]["payload"], json::value::array({"tovane://join/abc?code=1"}));
  EXPECT_EQ(h.call("main", page, "plugin:deep-link|get_current").value,
            json::value::array({"tovane://join/abc?code=1"}));
}

}  // namespace
}  // namespace tovane
