/*
 * Checks the table of commands that pages can call and the way a call travels through it. The
 * table's rows are first held against fixed lists and against the access check for three kinds of
 * page. Calls are then sent through a headless application, whose handler finds the row, reads the
 * arguments and answers with a result or an error text. The last test replaces the table with two
 * commands of its own, to see on which thread each kind runs and when its answer is sent.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "headless/headless_app.hpp"
#include "home/temp_home.hpp"
#include "lib/command_table.hpp"
#include "lib/dispatcher.hpp"
#include "manifest/access.hpp"
#include "manifest/own_origin.hpp"
#include "manifest/permissions.hpp"

namespace tovane {
namespace {

using lib::run_mode;

// Builds an application with nothing but the real command handler, for tests that need the real
// table; the threading test below installs its own handler instead.
framework::builder shell_dispatcher() {
  framework::builder b;
  b.invoke_handler(lib::invoke_handler());
  return b;
}

TEST(CommandTable, HoldsTheFortyThreeCommandsWithTheirWayOfRunning) {
  const auto& table = lib::command_table();
  ASSERT_EQ(table.size(), 43u);
  std::set<std::string_view> names;
  for (const auto& e : table) {
    // A name used twice collapses in the set, so the size check after the loop also proves that
    // the names are distinct.
    names.insert(e.name);
    // Both bounds are reached: hub_join has 8 characters and stash_cloud_credentials has 23.
    EXPECT_GE(e.name.size(), 8u) << e.name;
    EXPECT_LE(e.name.size(), 23u) << e.name;
    // Together with the next check this demands exactly one body per row, the one its mode calls
    // for: async rows fill async and leave sync empty, all others the reverse.
    EXPECT_EQ(e.mode == run_mode::async, static_cast<bool>(e.async)) << e.name;
    EXPECT_EQ(e.mode != run_mode::async, static_cast<bool>(e.sync)) << e.name;
  }
  EXPECT_EQ(names.size(), 43u);
  // engine_start and engine_stop run their command lines on the blocking pool, so they are tasks too.
  const std::set<std::string_view> async = {
      "engine_start",           "engine_stop",       "engine_status",   "ollama_status",   "ollama_start",
      "ollama_install_managed", "hub_probe",         "hub_join",        "hub_join_nuvaro", "hub_fetch",
      "compute_share",          "compute_status",    "server_activate", "team_leave",      "local_pending_count",
      "service_install",        "service_uninstall", "check_update",    "install_update",  "host_info"};
  // Works in both directions: an async row that is not listed fails, and so does a listed row that
  // runs another way.
  for (const auto& e : table) EXPECT_EQ(e.mode == run_mode::async, async.count(e.name) == 1) << e.name;
  // The four arguments are url, code, kind and fp; leaving out the last one gives the missing-key
  // answer tested further down.
  EXPECT_EQ(lib::find_command(table, "hub_join")->args.size(), 4u);
  // Names must match in full: a trailing blank, another case or a missing last letter each find
  // nothing.
  EXPECT_EQ(lib::find_command(table, "hub_join "), nullptr);
  EXPECT_EQ(lib::find_command(table, "Hub_join"), nullptr);
  EXPECT_EQ(lib::find_command(table, "hub_joi"), nullptr);
}

// Every row of the table against the access check: the embedded pages may call all of them, the
// engine's pages all but the local-only ones, and the team proxy's pages not those that change this
// machine either. A row the grants do not know, or a grant without a row, shows up here.
TEST(CommandTable, EveryRowMeetsTheAccessCheckAsEachKindOfPageExpects) {
  // clang-format off
  const std::set<std::string_view> local_only = {
      "engine_url_local",     "host_info",         "hub_join_nuvaro", "installer_attention",
      "installer_keep_alive", "mark_setup_complete", "open_storage_settings", "setup_state_read",
      "setup_state_write",    "stash_cloud_credentials"};
  // clang-format on
  const std::set<std::string_view> refused_to_proxy = {"set_config",        "take_cloud_credentials", "engine_start",
                                                       "engine_stop",       "ollama_install_managed", "service_install",
                                                       "service_uninstall", "server_activate",        "install_update"};
  // This origin is what makes a page count as the team proxy's. The engine's page below is on the
  // same host but on port 8765, and must not be taken for it.
  const std::optional<std::string> proxy = "http://127.0.0.1:54000";
  const std::string embedded = manifest::own_url("index.html");
  std::set<std::string_view> rows;
  for (const auto& e : lib::command_table()) {
    SCOPED_TRACE(std::string(e.name));
    rows.insert(e.name);
    const auto own = manifest::check_access("main", embedded, e.name, proxy);
    // Embedded pages may call every row, so a refusal ends the test here, before the result is
    // read.
    ASSERT_TRUE(own.has_value());
    EXPECT_TRUE(own->embedded);
    EXPECT_FALSE(own->team_proxy_origin);

    const auto engine = manifest::check_access("main", "http://127.0.0.1:8765/", e.name, proxy);
    // The result must exist exactly when the name is not local-only, so a grant too many fails as
    // well as one too few.
    EXPECT_EQ(engine.has_value(), local_only.count(e.name) == 0);
    if (engine) {
      EXPECT_FALSE(engine->embedded || engine->team_proxy_origin);
    }

    const auto team = manifest::check_access("main", "http://127.0.0.1:54000/app", e.name, proxy);
    // Two lists apply here: host_info is refused as local-only, and engine_start, which the
    // engine's own page may call, is refused as a change to this machine.
    EXPECT_EQ(team.has_value(), local_only.count(e.name) == 0 && refused_to_proxy.count(e.name) == 0);
    if (team) {
      EXPECT_TRUE(team->team_proxy_origin && !team->embedded);
    } else {
      // A refusal carries the text that the page would see, with the command's name in it.
      EXPECT_EQ(team.error(), "Command " + std::string(e.name) + " not allowed by ACL");
    }
  }
  const auto granted = manifest::local_commands();
  EXPECT_EQ(rows, std::set<std::string_view>(granted.begin(), granted.end()));
  // The loop above looks up rows in these lists, so a misspelt entry would match no row; this
  // check and the next one catch it.
  for (auto name : local_only) EXPECT_EQ(rows.count(name), 1u) << name;
  for (auto name : refused_to_proxy) EXPECT_EQ(rows.count(name), 1u) << name;
}

TEST(Dispatcher, AnswersArgumentFailuresWithTheirExactTexts) {
  // Declared before the application, so it is destroyed after it and is still there while the
  // application shuts down.
  kit::temp_home home;
  kit::headless_app h(shell_dispatcher());
  h.open("main");
  const std::string page = framework::app_url("setup/index.html");
  struct row {
    std::string name, command;
    // Any JSON value, not just an object, because some rows send an array, a string or null in
    // place of the arguments.
    json::value args;
    // Holds either the result or the error text, since a call returns both in the same field; ok
    // tells which one it is. Most rows expect an error, so ok starts as false and successful rows
    // set it.
    json::value answer;
    bool ok = false;
  };
  // clang-format off
  const std::vector<row> rows = {
      {"missing flag", "installer_keep_alive", json::value::object(),
       "invalid args `on` for command `installer_keep_alive`: command installer_keep_alive missing required key on"},
      {"string for a flag", "installer_keep_alive", {{"on", "yes"}},
       "invalid args `on` for command `installer_keep_alive`: invalid type: string \"yes\", expected a boolean"},
      {"integer for a flag", "compute_share", {{"on", 1}},
       "invalid args `on` for command `compute_share`: invalid type: integer `1`, expected a boolean"},
      {"null for a text", "hub_probe", {{"url", nullptr}},
       "invalid args `url` for command `hub_probe`: invalid type: null, expected a string"},
      {"number for a text", "open_external", {{"url", 1.5}},
       "invalid args `url` for command `open_external`: invalid type: floating point `1.5`, expected a string"},
      {"list for a text", "setup_state_read", {{"name", json::value::array()}},
       "invalid args `name` for command `setup_state_read`: invalid type: sequence, expected a string"},
      {"record under another key", "set_config", {{"config", json::value::object()}},
       "invalid args `cfg` for command `set_config`: command set_config missing required key cfg"},
      {"record that is not an object", "set_config", {{"cfg", "x"}},
       "invalid args `cfg` for command `set_config`: invalid type: string \"x\", expected struct AppConfig"},
      {"record in its array form", "set_config", {{"cfg", json::value::array({"http://127.0.0.1:8765", "", "c"})}},
       nullptr, true},
      {"array instead of an object", "hub_probe", json::value::array({"https://x"}),
       "invalid args `url` for command `hub_probe`: command hub_probe missing required key url"},
      {"string instead of an object", "hub_probe", "https://x",
       "invalid args `url` for command `hub_probe`: command hub_probe missing required key url"},
      {"null instead of an object", "stash_cloud_credentials", nullptr,
       "invalid args `credentials` for command `stash_cloud_credentials`: command stash_cloud_credentials missing "
       "required key credentials"},
      {"first failing argument answers", "desktop_menu_sync", {{"lang", 5}},
       "invalid args `lang` for command `desktop_menu_sync`: invalid type: integer `5`, expected a string"},
      {"later argument missing", "hub_join", {{"url", "u"}, {"code", "c"}, {"kind", "k"}},
       "invalid args `fp` for command `hub_join`: command hub_join missing required key fp"},
      {"path missing before body", "hub_fetch", {{"method", "GET"}},
       "invalid args `path` for command `hub_fetch`: command hub_fetch missing required key path"},
      {"optional body may be absent", "hub_fetch", {{"method", "GET"}, {"path", "/api/x"}}, "pad niet toegestaan"},
      {"null counts for any JSON", "stash_cloud_credentials", {{"credentials", nullptr}}, nullptr, true},
      {"second text missing", "server_activate", {{"url", "server:8443"}},
       "invalid args `certFp` for command `server_activate`: command server_activate missing required key certFp"},
      {"fingerprint checked by the body", "server_activate", {{"url", "server:8443"}, {"certFp", "ab"}},
       "ongeldige vingerafdruk"},
      {"team status without arguments", "team_status", json::value::object(),
       {{"mode", "local"}, {"server", nullptr}, {"own", nullptr}, {"proxy_url", nullptr}, {"on_backup", false}}, true},
      {"extra members are ignored", "setup_state_read", {{"name", "state.json"}, {"other", 1}}, nullptr, true},
      {"case differs", "Hub_probe", {{"url", "u"}}, "Command Hub_probe not found"},
      {"trailing blank", "hub_probe ", {{"url", "u"}}, "Command hub_probe  not found"},
      {"prefix", "hub_prob", {{"url", "u"}}, "Command hub_prob not found"},
  };
  // clang-format on
  for (const auto& r : rows) {
    // The rows share one application, so a call that fails must leave it able to answer the next.
    SCOPED_TRACE(r.name);
    const auto answer = h.call("main", page, r.command, r.args);
    EXPECT_EQ(answer.ok, r.ok);
    EXPECT_EQ(answer.value, r.answer);
  }
}

TEST(Dispatcher, RunsSynchronousCommandsInlineAndAsynchronousOnesAsTasks) {
  // Written on the thread that runs a command and read on the test's thread, hence atomic.
  std::atomic<std::thread::id> sync_thread{}, async_thread{};
  std::atomic<int> waiting{0};
  // The handler and the command bodies hold references to this table and to the atomics around it,
  // so all of them are declared before the application and outlive it.
  std::vector<lib::command_entry> table;
  table.push_back({"sync_one",
                   run_mode::sync,
                   {{"n", lib::arg_kind::any_json}},
                   [&](lib::command_call& c) -> framework::command_result {
                     sync_thread = std::this_thread::get_id();
                     // Arguments are read by their position in the row's list: 0 is n here and tag
                     // in the other command.
                     return c.value(0);
                   },
                   nullptr});
  // Each call waits until two are running at once, so the answers prove they ran side by side.
  table.push_back({"async_pair",
                   run_mode::async,
                   {{"tag", lib::arg_kind::text}},
                   nullptr,
                   [&](lib::command_call& c) -> boost::asio::awaitable<framework::command_result> {
                     async_thread = std::this_thread::get_id();
                     ++waiting;
                     // The timer runs on the task's own executor, so waiting suspends this task
                     // without blocking a thread that the other one may need.
                     boost::asio::steady_timer t(co_await boost::asio::this_coro::executor);
                     // At most 2000 waits of 5 ms, about 10 seconds, which is less than the 20
                     // seconds allowed for each answer. If calls ran one after the other, the
                     // first would give up and answer alone instead of hanging the test.
                     for (int i = 0; i < 2000 && waiting < 2; ++i) {
                       t.expires_after(std::chrono::milliseconds(5));
                       co_await t.async_wait(boost::asio::use_awaitable);
                     }
                     // The count is not lowered again, so the task that finishes last still sees 2
                     // and also answers together.
                     co_return json::value(c.text(0) + (waiting >= 2 ? " together" : " alone"));
                   }});
  framework::builder b;
  std::atomic<bool> handled_before_return{false};
  b.invoke_handler([&](framework::application& app, framework::invocation call) {
    // Copied first, because the call is moved into dispatch below and must not be read afterwards.
    // The copy still tells whether the answer was sent.
    const auto reply = call.reply;
    // The second of a pair may finish before its handler returns; only the first cannot.
    const bool first_of_pair = call.args.value("tag", "") != "b";
    const bool known = lib::dispatch(table, app, std::move(call));
    // An answer that is already there when dispatch returns was given inline. A task may answer
    // later, so for the first of the pair this must stay false.
    if (known && first_of_pair && reply.sent()) handled_before_return = true;
    return known;
  });
  kit::headless_app h(std::move(b));
  h.open("main");
  // The id is taken on the main thread itself, to compare with the ids that the commands stored.
  const auto main_thread = h.on_main([] { return std::this_thread::get_id(); });
  const std::string page = framework::app_url("index.html");

  EXPECT_EQ(h.call("main", page, "sync_one", {{"n", {1, 2}}}).value, json::value({1, 2}));
  // The answer can arrive here before the handler has set its flag. The handler runs on the main
  // thread, so a further call there comes back after it is done.
  h.on_main([] { return 0; });  // the handler has returned
  EXPECT_TRUE(handled_before_return);
  EXPECT_EQ(sync_thread.load(), main_thread);

  // The synchronous call has set the flag, so it must be cleared before the pair is judged.
  handled_before_return = false;
  // Returns a future without waiting for the answer, so that the second call can start while the
  // first is open. Waiting for each in turn would keep them from ever meeting.
  auto first = h.backend().invoke("main", page, "async_pair", {{"tag", "a"}});
  auto second = h.backend().invoke("main", page, "async_pair", {{"tag", "b"}});
  // A limited wait turns a lost answer into a failed test rather than an endless one, and get
  // below then returns at once.
  ASSERT_EQ(first.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  ASSERT_EQ(second.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_EQ(first.get().value, "a together");
  EXPECT_EQ(second.get().value, "b together");
  EXPECT_FALSE(handled_before_return);
  // The task ran away from the main thread, which stays free while a command waits.
  EXPECT_NE(async_thread.load(), main_thread);

  // An argument failure of an asynchronous command is answered from its task.
  const auto bad = h.call("main", page, "async_pair", json::value::object());
  EXPECT_EQ(bad.value, "invalid args `tag` for command `async_pair`: command async_pair missing required key tag");
}

}  // namespace
}  // namespace tovane
