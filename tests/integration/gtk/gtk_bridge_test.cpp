// Real windows under a private X server: the page bridge inside WebKitGTK, the access check against
// the URL of the document that sent a call, events to pages, sub-frames without a bridge, window attributes.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include <cstdlib>

#include "common/skip_or_fail.hpp"
#include "common/temp_dir.hpp"
#include "framework/accelerator.hpp"

#include "framework/app_origin.hpp"
#include "framework/application.hpp"
#include "framework/bridge.hpp"
#include "framework/builder.hpp"
#include "framework/gtk/gtk_backend.hpp"
#include "net/loopback_server.hpp"
#include "watched_run.hpp"
#include "xvfb/xvfb_suite.hpp"

namespace tovane {
namespace {

// Every step awaits the one before, so the reports arrive in the order written, and "listening" is
// sent only once the listener is in place. The sub-frame's message comes in at its own time and is
// passed on as "iframe". Refused calls report the error text itself, which the test compares word
// for word.
constexpr const char* index_page = R"(<!doctype html><html><body style="background:#2a6b52;color:#fff">
<h1>bridge test</h1><iframe src="/frame.html"></iframe>
<script>
const shell = window.__TOVANE_SHELL__;
const report = (what, value) => shell.core.invoke('report', {what, value});
window.addEventListener('message', e => report('iframe', e.data));
(async () => {
  await report('init', window.__TEST_INIT__ ?? null);
  try { await report('echo', await shell.core.invoke('echo', {a: 1})); } catch (e) { await report('echo', 'failed'); }
  try { await shell.core.invoke('secret', {}); await report('secret', 'allowed'); } catch (e) { await report('secret', e); }
  try { await shell.core.invoke('nosuch', {}); } catch (e) { await report('unknown', e); }
  await report('size', [window.innerWidth, window.innerHeight]);
  await shell.event.listen('tovane://ping', ev => report('event', ev.payload));
  await report('listening', true);
})();
</script></body></html>)";

// A sub-frame has no bridge, and a message it forges without the token is dropped.
constexpr const char* frame_page = R"(<!doctype html><script>
parent.postMessage(typeof window.__TOVANE_SHELL__, '*');
try {
  window.webkit.messageHandlers.tovane_bridge.postMessage(
      JSON.stringify({token: 'forged', id: 1, cmd: 'report', args: '{"what":"forged","value":1}'}));
} catch (e) {}
</script>)";

// Each test describes an application with a builder and a context, runs it to its end on a real
// GTK window, and checks what the handlers collected. The pages drive the run: their calls reach
// the access check first and then the invoke handler, and the handler that sees the last expected
// call ends the loop with exit(0).
class GtkWindows : public kit::xvfb_suite {
 protected:
  void SetUp() override {
    kit::xvfb_suite::SetUp();
    // A skip or fatal failure in the base SetUp returns only from that function, so it has to be
    // asked for here before going on.
    if (IsSkipped() || HasFatalFailure()) return;
    data_dir_ = temp_.path("data");
  }

  // Builds the application on the GTK backend and runs its loop; a watchdog ends a run that hangs
  // with code 3. Answers the exit code, or -1 when the application cannot be built.
  int run_app(framework::builder b, framework::app_context context) {
    // Uses data_dir_, which SetUp fills, so each test has its own webview data below its temporary
    // folder.
    framework::gtk::options gtk_options{data_dir_, "ai.tovane.gtktest.desktop", "/bin/true", "Tovane"};
    auto backend = framework::gtk::make_backend(gtk_options);
    if (!backend) return -1;
    auto app = std::move(b).build(std::move(context), std::move(*backend));
    if (!app || !*app) return -1;
    return test::run_watched(**app, std::chrono::seconds(60));
  }

  // A setup hook that opens the window "main" on one address.
  static framework::setup_hook open_main_at(std::string url) {
    // The hook runs after this function has returned, so it holds its own copy of the address. A
    // failed window is passed on as the error of the setup.
    return [url = std::move(url)](framework::application& app) -> tovane::result<void> {
      framework::window_options o;
      o.label = "main";
      o.url = url;
      if (auto w = app.create_window(std::move(o)); !w) return tovane::fail(w.error());
      return tovane::ok();
    };
  }

  kit::temp_dir temp_{"gtk"};
  std::filesystem::path data_dir_;
};

TEST_F(GtkWindows, PageBridgeAnswersRefusesDeliversEventsAndKeepsSubFramesOut) {
  // Guards reports and ending, because the handler can run on either of the two workers.
  std::mutex mutex;
  std::map<std::string, json::value> reports;
  bool ending = false;
  std::atomic<bool> shot_ok{false};

  framework::builder b;
  b.workers(2);
  // Returning false says the command is not known here, and the page then gets "Command nosuch not
  // found". A handler that returns true takes over the duty to reply.
  b.invoke_handler([&](framework::application& app, framework::invocation call) {
    if (call.command == "echo") {
      call.reply.send(json::value{{"echo", call.args}, {"url", call.page_url}});
      return true;
    }
    if (call.command != "report") return false;
    const std::string what = call.args.value("what", "");
    bool all_in = false;
    {
      std::lock_guard lock(mutex);
      // A report without a value is stored as null, so the key still shows that it arrived.
      reports[what] = call.args.contains("value") ? call.args["value"] : json::value();
      // The run ends once the event and the sub-frame's report have both arrived, in either order.
      all_in = !ending && reports.contains("event") && reports.contains("iframe");
      // Makes the ending branch run once, even if more reports come in while the screenshot is
      // being taken.
      if (all_in) ending = true;
    }
    call.reply.send(json::value());
    // The ping waits for this report because an event sent before the page listens would be lost.
    if (what == "listening") app.emit("tovane://ping", {{"n", 7}});
    if (all_in) {
      // The handler returns at once while the screenshot is taken on this thread. exit(0) comes
      // after it, so the window is still there to be captured.
      std::thread([&app, &shot_ok] {
        const std::string png = kit::artifact_path("gtk-bridge-window.png");
        // A blank window has a single colour, so more than one means that something was drawn.
        shot_ok = server_->screenshot(png) && kit::png_colour_count(png) > 1;
        app.exit(0);
      }).detach();
    }
    return true;
  });
  b.setup([](framework::application& app) -> tovane::result<void> {
    framework::window_options o;
    o.label = "main";
    o.url = framework::app_url("index.html");
    o.title = "Tovane";
    o.inner_size = {1040, 720};
    o.decorations = false;
    o.resizable = false;
    o.maximizable = false;
    o.centered = true;
    // Must run before the page's own scripts, whose first step reads the variable and would report
    // null otherwise.
    o.init_scripts = {"window.__TEST_INIT__ = 'injected';"};
    auto w = app.create_window(std::move(o));
    if (!w) return tovane::fail(w.error());
    return tovane::ok();
  });

  framework::app_context context;
  context.identifier = "ai.tovane.gtktest";
  // The root page and its sub-frame are the two known paths; nullopt means there is no such asset.
  context.assets = [](std::string_view path) -> std::optional<framework::served_asset> {
    if (path == "/index.html") return framework::served_asset{index_page, "text/html"};
    if (path == "/frame.html") return framework::served_asset{frame_page, "text/html"};
    return std::nullopt;
  };
  context.check_access = [](std::string_view label, std::string_view url,
                            std::string_view command) -> tovane::result<framework::caller_page> {
    // rfind with start position 0 can match only at the beginning, so this tests for a prefix.
    const bool own = url.rfind(framework::app_origin, 0) == 0;
    // "secret" is refused here and never reaches the handler. "nosuch" passes and is then unknown
    // to the handler, which is how the page gets two different error texts.
    if (label == "main" && own && command != "secret") return framework::caller_page{};
    return tovane::fail("Command " + std::string(command) + " not allowed by ACL");
  };

  const int code = run_app(std::move(b), std::move(context));

  EXPECT_EQ(code, 0) << "the page did not finish its reports";
  std::lock_guard lock(mutex);
  EXPECT_EQ(reports["init"], "injected");
  EXPECT_EQ(reports["echo"]["echo"], (json::value{{"a", 1}}));
  EXPECT_EQ(reports["echo"]["url"], framework::app_url("index.html"));
  EXPECT_EQ(reports["secret"], "Command secret not allowed by ACL");
  EXPECT_EQ(reports["unknown"], "Command nosuch not found");
  // The window has no decorations, so the page gets the full 1040 by 720 that was asked for.
  EXPECT_EQ(reports["size"], (json::value{1040, 720}));
  EXPECT_EQ(reports["event"], (json::value{{"n", 7}}));
  EXPECT_EQ(reports["iframe"], "undefined");
  // The sub-frame's forged message asked for a report named "forged"; the missing key shows it was
  // not carried out.
  EXPECT_FALSE(reports.contains("forged"));
  EXPECT_TRUE(shot_ok) << "the screenshot is missing or blank";
}

}  // namespace
}  // namespace tovane

namespace tovane {
namespace {

// A page that sends what a hostile page would (a forged envelope and a call of 60,000 members each,
// and a message longer than the shell reads), then one ordinary call.
constexpr const char* huge_messages_page = R"(<!doctype html><script>
const shell = window.__TOVANE_SHELL__;
const members = {};
for (let i = 0; i < 60000; i++) members['m' + String(i).padStart(6, '0')] = i;
(async () => {
  const forged = JSON.stringify({token: 'forged', id: 1, cmd: 'count', args: '{}', ...members});
  window.webkit.messageHandlers.tovane_bridge.postMessage(forged);
  window.webkit.messageHandlers.tovane_bridge.postMessage(' '.repeat(16 * 1024 * 1024 + 1));
  const counted = await shell.core.invoke('count', members);
  let over;
  try { over = await shell.core.invoke('count', {v: 'a'.repeat(16 * 1024 * 1024)}); } catch (e) { over = e; }
  const next = await shell.core.invoke('count', {a: 1});
  await shell.core.invoke('report', {counted, over, next});
})();
</script>)";

// The window goes on answering after messages of 60,000 members; the run's watchdog is the deadline.
TEST_F(GtkWindows, HugeMessagesLeaveTheWindowAnswering) {
  // Guards the report, which a worker writes and the test reads.
  std::mutex mutex;
  json::value report;
  framework::builder b;
  b.workers(2);
  b.invoke_handler([&](framework::application& app, framework::invocation call) {
    if (call.command == "count") {
      // The number of members is the answer, so 60000 shows that a huge call arrives complete, and
      // 0 stands for arguments that are no object.
      call.reply.send(json::value(call.args.is_object() ? call.args.size() : 0));
      return true;
    }
    if (call.command != "report") return false;
    {
      std::lock_guard lock(mutex);
      // The page sends a single report with all three results, after its last count call, so one
      // value is enough.
      report = call.args;
    }
    call.reply.send(json::value());
    app.exit(0);
    return true;
  });
  b.setup(open_main_at(framework::app_url("index.html")));
  framework::app_context context;
  context.identifier = "ai.tovane.gtktest";
  context.assets = [](std::string_view path) -> std::optional<framework::served_asset> {
    if (path == "/index.html") return framework::served_asset{huge_messages_page, "text/html"};
    return std::nullopt;
  };
  // Allows everything, because this test is about message size and not about access.
  context.check_access = [](std::string_view, std::string_view,
                            std::string_view) -> tovane::result<framework::caller_page> {
    return framework::caller_page{};
  };

  EXPECT_EQ(run_app(std::move(b), std::move(context)), 0) << "the page did not finish its calls";
  std::lock_guard lock(mutex);
  EXPECT_EQ(report["counted"], 60000);
  // The page's own bridge refuses the call that would be too long, with the shell's words.
  const std::string over = report["over"].is_string() ? report["over"].get<std::string>() : report["over"].dump();
  // Checks the start and the end of the text and leaves the byte count between them open, since it
  // depends on the envelope around the argument.
  EXPECT_EQ(over.rfind("bridge message of ", 0), 0u) << over;
  // The argument's text alone has 16 × 1024 × 1024 = 16,777,216 characters, and the envelope adds
  // more on top.
  const std::string tail = " bytes is longer than the " + std::to_string(framework::max_message_bytes) + " allowed";
  EXPECT_TRUE(over.ends_with(tail)) << over;
  // A small call after the refused one still gets its answer, so the refusal did not break the
  // bridge.
  EXPECT_EQ(report["next"], 1);
}

// Works on the backend directly, without an application or the watchdog of run_app. The loop is
// ended by the first shortcut event, by a failed registration, or by the presser thread when its
// tries are used up.
TEST_F(GtkWindows, GlobalShortcutPressedWithXdotoolReachesItsHandler) {
  if (std::system("command -v xdotool >/dev/null 2>&1") != 0) TOVANE_SKIP_OR_FAIL("xdotool is not installed");
  // Changed by the shortcut handler and read by the presser thread, hence atomic.
  std::atomic<int> presses{0};
  framework::gtk::options gtk_options{data_dir_, "ai.tovane.gtktest.desktop", "/bin/true", "Tovane"};
  auto backend = framework::gtk::make_backend(gtk_options);
  ASSERT_TRUE(backend) << backend.error();
  framework::backend& native = **backend;
  auto keys = framework::parse_accelerator("Ctrl+Alt+K");
  ASSERT_TRUE(keys) << keys.error();
  std::string registration_error;
  std::thread presser;
  // Blocks until quit is called. The registration is done inside the callback, when the loop has
  // been set up.
  native.run_loop([&] {
    auto registered = native.register_global_shortcut(*keys, [&](bool pressed) {
      // The handler hears of presses and releases; only presses are counted, while either one ends
      // the loop.
      if (pressed) presses++;
      native.quit();
    });
    if (!registered) {
      registration_error = registered.error();
      // Nothing else would end the loop in this case, as the presser has not been started.
      native.quit();
      return;
    }
    presser = std::thread([&] {
      // A key sent before the shortcut takes effect is lost, so it is sent again: at most 50 times
      // with 200 ms between, about 10 s in pauses.
      for (int i = 0; i < 50 && presses == 0; ++i) {
        // The DISPLAY prefix sends the key to the private X server and not to the desktop of
        // whoever runs the tests.
        std::system(("DISPLAY=" + server_->display() + " xdotool key ctrl+alt+k").c_str());
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
      }
      // Ends the loop when no press arrived. It is posted, because this is a different thread from
      // the one running the loop.
      native.post([&] { native.quit(); });
    });
  });
  // Must come before the ASSERT: destroying a thread that is still joinable ends the whole
  // program. It is not joinable when the registration failed.
  if (presser.joinable()) presser.join();
  ASSERT_EQ(registration_error, "");
  EXPECT_GE(presses.load(), 1);
}

}  // namespace
}  // namespace tovane

namespace tovane {
namespace {

// A refusal is caught and reported as text, so this page sends its report whether or not it may
// call echo.
constexpr const char* loopback_page = R"(<!doctype html><script>
const shell = window.__TOVANE_SHELL__;
(async () => {
  let echo;
  try { echo = await shell.core.invoke('echo', {}); } catch (e) { echo = 'refused: ' + e; }
  await shell.core.invoke('report', {echo});
})();
</script>)";

// The access check sees the address of the page as the webview knows it, so a granted loopback origin may
// call and another origin is refused.
TEST_F(GtkWindows, LoopbackPagesAreCheckedByTheirOwnAddress) {
  // Two servers on different ports are two origins, although both serve the same page. The
  // difference in outcome can therefore come only from the address.
  kit::loopback_server granted, other;
  for (auto* server : {&granted, &other})
    server->route("GET", "/", kit::scripted_reply::text(200, loopback_page, "text/html"));
  const std::string granted_origin = granted.base_url();

  std::mutex mutex;
  std::map<std::string, json::value> reports;
  framework::builder b;
  b.workers(2);
  b.invoke_handler([&](framework::application& app, framework::invocation call) {
    if (call.command == "echo") {
      call.reply.send(json::value("echoed"));
      return true;
    }
    if (call.command != "report") return false;
    // Held until the end of the handler, so that storing a report and counting them is one step
    // and the second page to report, whichever it is, ends the run.
    std::lock_guard lock(mutex);
    // Keyed by window label, because both pages run the same script and their reports look alike.
    reports[call.window_label] = call.args.value("echo", json::value());
    call.reply.send(json::value());
    if (reports.size() == 2) app.exit(0);
    return true;
  });
  b.setup([&](framework::application& app) -> tovane::result<void> {
    for (const auto& [label, url] : {std::pair{"main", granted.url("/")}, std::pair{"local", other.url("/")}}) {
      framework::window_options o;
      o.label = label;
      o.url = url;
      o.title = label;
      if (auto w = app.create_window(std::move(o)); !w) return tovane::fail(w.error());
    }
    return tovane::ok();
  });
  framework::app_context context;
  context.identifier = "ai.tovane.gtktest";
  context.check_access = [&](std::string_view, std::string_view url,
                             std::string_view command) -> tovane::result<framework::caller_page> {
    // "report" is allowed from anywhere; otherwise the refused page could not tell its result and
    // the run would last until the watchdog ended it. For echo, the page's URL has to begin with
    // the granted origin.
    if (command == "report" || url.rfind(granted_origin, 0) == 0) return framework::caller_page{};
    return tovane::fail("Command " + std::string(command) + " not allowed by ACL");
  };
  const int code = run_app(std::move(b), std::move(context));
  EXPECT_EQ(code, 0) << "the pages did not report";
  std::lock_guard lock(mutex);
  EXPECT_EQ(reports["main"], "echoed");
  EXPECT_EQ(reports["local"], "refused: Command echo not allowed by ACL");
}

}  // namespace
}  // namespace tovane

namespace tovane {
namespace {

// Asks its window to go to the app's own page and, in the same tick, calls a command of the own
// origin only: the second call still comes from this page.
constexpr const char* leaving_page = R"(<!doctype html><script>
const shell = window.__TOVANE_SHELL__;
shell.core.invoke('go_home', {});
shell.core.invoke('own_only', {}).catch(() => {});
</script>)";

// The home argument tells this page's call from the one with empty arguments that the leaving page
// makes to the same command.
constexpr const char* home_page = R"(<!doctype html><script>
window.__TOVANE_SHELL__.core.invoke('own_only', {home: true});
</script>)";

// The access check sees the document that sent a call, not the address the window is loading.
TEST_F(GtkWindows, ACallSentWhileTheWindowLeavesForTheOwnOriginIsCheckedAsTheOldPage) {
  kit::loopback_server granted;
  granted.route("GET", "/", kit::scripted_reply::text(200, leaving_page, "text/html"));
  const std::string granted_origin = granted.base_url();

  std::mutex mutex;
  // Filled before the decision, so that refused calls are listed too.
  std::vector<std::string> checked;  // "command url" for every call the check saw
  std::vector<json::value> own_calls;
  framework::builder b;
  b.workers(2);
  b.invoke_handler([&](framework::application& app, framework::invocation call) {
    if (call.command == "go_home") {
      const auto w = app.get_window(call.window_label);
      // The reply is true only if the window was found and accepted the navigation.
      call.reply.send(json::value(w && w->navigate(framework::app_url("index.html")).has_value()));
      return true;
    }
    if (call.command != "own_only") return false;
    call.reply.send(json::value());
    std::lock_guard lock(mutex);
    own_calls.push_back(call.args);
    // Only the new page's call ends the run, so a call let through by mistake from the old page
    // would be recorded and not cut the test short.
    if (call.args.contains("home")) app.exit(0);
    return true;
  });
  b.setup(open_main_at(granted.url("/")));
  framework::app_context context;
  context.identifier = "ai.tovane.gtktest";
  context.assets = [](std::string_view path) -> std::optional<framework::served_asset> {
    if (path == "/index.html") return framework::served_asset{home_page, "text/html"};
    return std::nullopt;
  };
  context.check_access = [&](std::string_view, std::string_view url,
                             std::string_view command) -> tovane::result<framework::caller_page> {
    {
      std::lock_guard lock(mutex);
      checked.push_back(std::string(command) + " " + std::string(url));
    }
    const bool own = url.rfind(framework::app_origin, 0) == 0;
    // Each command is tied to one origin: go_home to the loopback page and own_only to the app's
    // own page. An own_only call judged by the address being loaded would pass, and that is the
    // mix-up this test would catch.
    if (command == "go_home" && url.rfind(granted_origin, 0) == 0) return framework::caller_page{};
    if (command == "own_only" && own) return framework::caller_page{};
    return tovane::fail("Command " + std::string(command) + " not allowed by ACL");
  };
  const int code = run_app(std::move(b), std::move(context));
  EXPECT_EQ(code, 0) << "the own page did not call";
  std::lock_guard lock(mutex);
  // Only the own page's call got through; the leaving page's was checked as the leaving page.
  EXPECT_EQ(own_calls, (std::vector<json::value>{json::value{{"home", true}}}));
  // The order matters as well: the leaving page's two calls come first, both under its own
  // address, although the navigation had been asked for before the second was checked.
  EXPECT_EQ(checked, (std::vector<std::string>{"go_home " + granted.url("/"), "own_only " + granted.url("/"),
                                               "own_only " + framework::app_url("index.html")}));
}

// Listens, follows a link that answers 204 (no new document), and reports what reaches it after.
constexpr const char* staying_page = R"(<!doctype html><body data-mark="old"><script>
const shell = window.__TOVANE_SHELL__;
(async () => {
  await shell.event.listen('tovane://ping', ev =>
      shell.core.invoke('report', {what: 'event', value: [ev.payload, document.body.dataset.mark]}));
  location.href = '/empty';
  await shell.core.invoke('empty_answered', {});
  await shell.core.invoke('report', {what: 'after', value: location.pathname});
})();
</script></body>)";

// A navigation that never commits leaves the page with its listeners and its pending calls.
TEST_F(GtkWindows, ANavigationAnsweredWith204KeepsThePageListening) {
  kit::loopback_server server;
  server.route("GET", "/", kit::scripted_reply::text(200, staying_page, "text/html"));
  // With 204 there is no new document, so the webview stays on the page it has.
  server.route("GET", "/empty", kit::scripted_reply::text(204, ""));

  std::mutex mutex;
  std::map<std::string, json::value> reports;
  framework::builder b;
  b.workers(2);
  b.invoke_handler([&](framework::application& app, framework::invocation call) {
    if (call.command == "empty_answered") {
      // Answers once the server has answered the link, and the webview has had time to drop it.
      std::thread([&server, reply = call.reply] {
        // The two requests are the page itself and the link to /empty.
        server.wait_for_requests(2, std::chrono::seconds(20));
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        reply.send(json::value(true));
      }).detach();
      // The call counts as handled although its reply comes later from the thread, which holds its
      // own copy of the reply handle. It stays pending across the navigation, as the test needs.
      return true;
    }
    if (call.command != "report") return false;
    const std::string what = call.args.value("what", "");
    call.reply.send(json::value());
    std::lock_guard lock(mutex);
    reports[what] = call.args.value("value", json::value());
    // The event goes out only after the page has lived through the 204, so its arrival shows that
    // the listener survived.
    if (what == "after") app.emit("tovane://ping", {{"n", 1}});
    if (what == "event") app.exit(0);
    return true;
  });
  b.setup(open_main_at(server.url("/")));
  framework::app_context context;
  context.identifier = "ai.tovane.gtktest";
  context.check_access = [](std::string_view, std::string_view,
                            std::string_view) -> tovane::result<framework::caller_page> {
    return framework::caller_page{};
  };
  const int code = run_app(std::move(b), std::move(context));
  EXPECT_EQ(code, 0) << "the page's listener got no event after the 204";
  std::lock_guard lock(mutex);
  EXPECT_EQ(server.requests_to("/empty").size(), 1u);
  // The path is still "/", so the page's address did not move to /empty.
  EXPECT_EQ(reports["after"], json::value("/"));
  // The mark is read from the document when the event arrives; "old" shows that the listener ran
  // in the original page.
  EXPECT_EQ(reports["event"], (json::value{{{"n", 1}}, "old"}));
}

}  // namespace
}  // namespace tovane
