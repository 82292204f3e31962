// The real program with a team server installed on this machine (the scheduler stand-in runs the
// stand-in engine, which serves the fake engine's team server role on 8443) and a local engine
// holding projects, conversations and agents. A launch restarts the outdated server, joins it,
// copies the local data into it and shows the server through the team proxy; the next launch
// only checks it. A launch killed while the server holds an import leaves the copy to the next
// one, which stores every record once; the launch after that copies nothing.

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include <signal.h>

#include <boost/asio/io_context.hpp>

#include "app/test_app.hpp"
#include "config/config_file.hpp"
#include "desktop/desktop_run.hpp"
#include "desktop/desktop_test.hpp"
#include "desktop/engine_page.hpp"
#include "engine/engine_kit.hpp"
#include "fake_engine/fake_engine_process.hpp"
#include "hub/pin_verifier.hpp"
#include "hub/own_server/server_activation.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"
#include "net/http_client.hpp"
#include "net/run_sync.hpp"
#include "ollama/fake_ollama.hpp"
#include "service/server_data_dir.hpp"
#include "service/service_install.hpp"
#include "standin/standin.hpp"

namespace tovane {
namespace {

using namespace std::chrono_literals;

const std::string server_url = "https://127.0.0.1:8443";

// The page the server shows at "/": it reports the address the window loaded it from.
constexpr const char* where_script = "await report('where', location.href);";

// The local engine's records: two projects (one id with a dot), one archived project, 45
// generated conversations and one whose id holds a "/" (two batches), and two agents.
const json::value local_data = {
    {"projects", json::value::array({{{"id", "p1"}, {"name", "Plan"}, {"notes", "eerste"}},
                                     {{"id", "v1.2"}, {"name", "Versie"}, {"notes", "tweede"}}})},
    {"archived_projects", json::value::array({{{"id", "oud"}, {"name", "Archief"}}})},
    {"conversations", json::value::array({{{"id", "team/notes"}, {"title", "Notities"}, {"text", "hallo"}}})},
    {"generate", {{"conversations", json::value::array({{{"count", 45}, {"bytes", 600}, {"prefix", "c"}}})}}}};
const json::value local_agents = json::value::array({{{"id", "ag-1"}, {"name", "Schrijver"}, {"model", "qwen3:4b"}},
                                                     {{"id", "ag-2"}, {"name", "Rekenaar"}, {"model", "gemma3:4b"}}});
const json::value models = json::value::array({"qwen3:4b", "gemma3:4b"});
constexpr std::size_t local_conversations = 46;
constexpr std::size_t local_projects = 3;

std::set<std::string> expected_ids(const std::string& kind) {
  std::set<std::string> ids;
  if (kind == "projects") return {"p1", "v1.2", "oud"};
  for (int i = 0; i < 45; ++i) ids.insert("c" + std::to_string(i));
  ids.insert("team/notes");
  return ids;
}

std::set<std::string> stored_ids(const json::value& store, const std::string& kind) {
  std::set<std::string> ids;
  if (!store.contains("stored") || !store["stored"].contains(kind)) return ids;
  for (const auto& id : store["stored"][kind]) ids.insert(id.get<std::string>());
  return ids;
}

std::size_t received(const json::value& store, const std::string& kind) {
  if (!store.contains("received") || !store["received"].contains(kind)) return 0;
  return store["received"][kind].get<std::size_t>();
}

// The entries of a request log after the first `from`.
std::vector<json::value> since(const json::value& log, std::size_t from) {
  std::vector<json::value> out;
  if (!log.is_array()) return out;
  for (std::size_t i = from; i < log.size(); ++i) out.push_back(log[i]);
  return out;
}

bool has_request(const std::vector<json::value>& entries, const std::string& method, const std::string& path) {
  return std::any_of(entries.begin(), entries.end(),
                     [&](const json::value& e) { return e["method"] == method && e["path"] == path; });
}

// The team proxy's address from the program's line "team: proxy for NAME on URL"; empty without one.
std::string proxy_address(const std::string& output) {
  const auto line = output.find("[tovane] team: proxy for ");
  if (line == std::string::npos) return {};
  const auto at = output.find(" on http://", line);
  const auto end = output.find('\n', line);
  if (at == std::string::npos || end == std::string::npos || at > end) return {};
  return output.substr(at + 4, end - at - 4);
}

class OwnServerLaunch : public kit::desktop_test {
 protected:
  void SetUp() override {
    kit::desktop_test::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    tools_.emplace(home_.path("standin"));
    tools_->install({"cmd", "powershell", "schtasks", "netsh"});
    tools_->simulate({"cmd", "powershell", "schtasks", "netsh"});
    home_.set_env("PATH", tools_->path_with_bin());
    for (const char* name : {"SystemRoot", "TOVANE_STANDIN_LOG", "TOVANE_ENGINE_STANDIN_LOG",
                             "TOVANE_ENGINE_STANDIN_HUB_ANSWER", "TOVANE_ENGINE_STANDIN_EXIT", "TOVANE_DESKTOP_PROFILE",
                             "TOVANE_PORT", "TOVANE_AUTH_MODE", "TOVANE_FAKE_ENGINE_SCRIPT"}) {
      home_.set_env(name, std::nullopt);
    }
    local_.emplace(home_, "local-engine", std::vector<std::string>{});
    ASSERT_TRUE(local_->control("POST", "/__fake/data", local_data).is_object());
    // With its models in place an engine lets the boot page hand the window over.
    ASSERT_TRUE(
        local_->control("POST", "/__fake/state", {{"agents", local_agents}, {"installed", models}}).is_object());

    // The local engine is the one in the settings; the program runs without a bundled engine, so
    // no engine file asks the server for a newer build.
    kit::write_text(home_.app_dir() / "config.json",
                    kit::completed_setup_config(false, {{"engine_url", local_->url()}}));
    const service::InstallArgs args{"Team", 8443, "lan", "self", std::nullopt, std::nullopt, false, false};
    auto answer = kit::run_sync(
        app_.executor(),
        service::install_server(app_, args, {kit::engine_standin_program(), service::server_data_dir(), {}}));
    ASSERT_TRUE(answer) << answer.error();
    fp_ = (*answer)["cert_fp"];
    ASSERT_TRUE(hub::activate_own_server(server_url, fp_));
  }

  // A control or API request to the own server, pinned; its JSON answer, or null without one.
  json::value server(const std::string& method, const std::string& path, const json::value& body = nullptr) {
    auto client = hub::build_pinned_client(fp_, 60s);
    if (!client) return nullptr;
    auto request = client->request(method, server_url + path);
    request.body_limit = std::size_t(1) << 30;
    if (!body.is_null()) request.json_body(body);
    boost::asio::io_context io;
    auto reply = kit::run_sync(io, net::fetch(io.get_executor(), std::move(request)));
    if (!reply) return nullptr;
    auto parsed = json::parse_strict(reply->body);
    return parsed ? *parsed : json::value(nullptr);
  }
  json::value store() { return server("GET", "/__fake/store"); }
  json::value server_log() { return server("GET", "/__fake/log"); }
  // The server's models are in place and its page at "/" reports where the window loaded it from.
  bool show_where_page() {
    return server("POST", "/__fake/state", {{"installed", models}}).is_object() &&
           server("POST", "/__fake/script", {{"routes", json::value::array({kit::engine_page_route(where_script)})}})
               .is_object();
  }

  std::unique_ptr<kit::desktop_run> launch(const std::string& name) {
    return std::make_unique<kit::desktop_run>(
        home_, kit::desktop_options{.bundled_engine = false, .path_dirs = {tools_->bin_dir()}, .name = name});
  }

  static bool logged(kit::desktop_run& program, const std::string& text, std::chrono::milliseconds deadline) {
    return kit::wait_for([&] { return program.output().find(text) != std::string::npos; }, deadline);
  }

  // Waits until the window reports, from the server's page, an address of the team proxy that the
  // program announced; answers that address, empty when it did not happen.
  std::string wait_for_proxy_page(kit::desktop_run& program, std::size_t log_from) {
    std::string where;
    kit::wait_for(
        [&] {
          const auto proxy = proxy_address(program.output());
          if (proxy.empty()) return false;
          const auto log = server_log();
          if (!log.is_array()) return false;
          const auto shown = kit::reported(json::value(since(log, log_from)), "where");
          if (!shown || *shown != proxy + "/") return false;
          where = shown->get<std::string>();
          return true;
        },
        180s);
    return where;
  }

  // The copy stored every local record exactly once.
  void expect_every_record_once(const json::value& stored) {
    EXPECT_EQ(stored_ids(stored, "projects"), expected_ids("projects")) << json::write_compact(stored);
    EXPECT_EQ(stored_ids(stored, "conversations"), expected_ids("conversations"));
    EXPECT_EQ(stored_ids(stored, "agents").size(), 2u);
  }

  bool import_done() { return config::load_config().own_import_done; }

  kit::test_app app_;
  std::optional<kit::standin> tools_;
  std::optional<kit::fake_engine_process> local_;
  kit::fake_ollama ollama_{"0.6.0", 11434};
  std::string fp_;
};

TEST_F(OwnServerLaunch, AnOutdatedServerIsRestartedJoinedAndFilledAndTheNextLaunchOnlyChecksIt) {
  const auto before = server("GET", "/api/health");
  ASSERT_TRUE(before.is_object());
  ASSERT_TRUE(server("POST", "/__fake/health", {{"version", "2.1.9"}}).is_object());
  const auto scheduler_runs = tools_->runs("schtasks").size();
  {
    auto program = launch("first");
    ASSERT_TRUE(logged(
        *program, "[tovane] server runs Some(\"2.1.9\"), app is 2.1.15 \xE2\x80\x94 restarting the server\n", 120s))
        << program->output();
    json::value after = nullptr;
    ASSERT_TRUE(kit::wait_for(
        [&] {
          after = server("GET", "/api/health");
          return after.is_object() && after["pid"] != before["pid"];
        },
        60s))
        << program->output();
    EXPECT_EQ(tools_->runs("schtasks").size(), scheduler_runs) << "the endpoint accepted: no scheduler fallback";
    // The new process starts empty: it learns its page before the task's pause after the restart ends.
    ASSERT_TRUE(show_where_page());

    EXPECT_TRUE(logged(*program, "[tovane] team: this app is now a member of the server on this machine\n", 180s))
        << program->output();
    const std::string done_line = "[tovane] team: copied " + std::to_string(local_conversations) + " chats and " +
                                  std::to_string(local_projects) +
                                  " projects from this machine to its server (ok=true)\n";
    ASSERT_TRUE(logged(*program, done_line, 180s)) << program->output();
    const std::string where = wait_for_proxy_page(*program, 0);
    EXPECT_FALSE(where.empty()) << "the window did not end on the team proxy\n" << program->output();
    program->screenshot("proxy");

    // Ids travel as one path segment each: a dot as it is, a "/" escaped.
    std::set<std::string> targets;
    for (const auto& entry : local_->control("GET", "/__fake/log")) targets.insert(entry.value("target", ""));
    EXPECT_TRUE(targets.contains("/api/projects/v1.2"));
    EXPECT_TRUE(targets.contains("/api/conversations/team%2Fnotes"));

    const auto stored = store();
    expect_every_record_once(stored);
    EXPECT_EQ(stored["repeats"], 0) << "a record was sent twice";
    EXPECT_EQ(received(stored, "conversations"), local_conversations);
    EXPECT_EQ(received(stored, "projects"), local_projects);
    ASSERT_EQ(stored["imports"].size(), 5u) << json::write_compact(stored["imports"]);  // 1 + 40/6 + 2 agents
    for (const auto& import : stored["imports"]) {
      EXPECT_TRUE(import["authorization"].is_string() &&
                  import["authorization"].get<std::string>().starts_with("Bearer "))
          << json::write_compact(import);
    }
    // The flag is saved after the summary line.
    EXPECT_TRUE(kit::wait_for([&] { return import_done(); }, 30s));
    EXPECT_EQ(config::load_config().active_server, "me-" + fp_.substr(0, 12));
    EXPECT_TRUE(program->close()) << program->output();
  }

  const std::size_t server_from = server_log().size();
  const std::size_t local_from = local_->control("GET", "/__fake/log").size();
  const auto stored_before = store();
  {
    auto program = launch("second");
    // The window shows the server through the proxy from the start, and the task checks the
    // server's health and this member's name.
    EXPECT_FALSE(wait_for_proxy_page(*program, server_from).empty()) << program->output();
    ASSERT_TRUE(kit::wait_for(
        [&] {
          const auto entries = since(server_log(), server_from);
          return has_request(entries, "GET", "/api/health") && has_request(entries, "GET", "/api/hub/members/me");
        },
        120s))
        << program->output();
    program->screenshot("proxy");
    EXPECT_TRUE(program->close()) << program->output();
    EXPECT_EQ(program->output().find("restarting the server"), std::string::npos) << program->output();
    EXPECT_EQ(program->output().find("team: copied"), std::string::npos) << program->output();
  }
  const auto server_entries = since(server_log(), server_from);
  for (const auto& entry : server_entries) {
    const std::string path = entry["path"];
    EXPECT_TRUE(path != "/api/admin/engine/restart" && !path.starts_with("/api/hub/invites") &&
                path != "/api/import/records" && path != "/api/agents/import" && entry["method"] != "PATCH")
        << json::write_compact(entry);
  }
  for (const auto& entry : since(local_->control("GET", "/__fake/log"), local_from)) {
    const std::string path = entry["path"];
    EXPECT_FALSE(path.starts_with("/api/projects") || path.starts_with("/api/conversations") ||
                 path.starts_with("/api/agents"))
        << json::write_compact(entry);
  }
  EXPECT_EQ(store()["imports"].size(), stored_before["imports"].size());
}

TEST_F(OwnServerLaunch, AProgramKilledWhileTheServerHoldsAnImportLeavesTheCopyToTheNextLaunch) {
  ASSERT_TRUE(show_where_page());
  // The first records import (the projects) waits until the test lets it go.
  ASSERT_TRUE(server("POST", "/__fake/hold", {{"path", "/api/import/records"}, {"count", 1}}).is_object());
  {
    auto program = launch("killed");
    ASSERT_TRUE(kit::wait_for([&] { return store()["held"] == 1; }, 240s)) << program->output();
    ASSERT_TRUE(program->send_signal(SIGKILL));
    ASSERT_TRUE(kit::wait_for([&] { return !program->running(); }, 30s));
    EXPECT_NE(program->exit_code(), std::optional<int>(0));
  }
  // The server stores the held import once its answer can go; nobody reads it.
  ASSERT_TRUE(server("POST", "/__fake/release", {{"path", "/api/import/records"}}).is_object());
  ASSERT_TRUE(kit::wait_for([&] { return store()["imports"].size() == 1; }, 30s)) << json::write_compact(store());
  EXPECT_FALSE(import_done());

  const auto before = store();
  {
    auto program = launch("again");
    const std::string done_line = "[tovane] team: copied " + std::to_string(local_conversations) + " chats and " +
                                  std::to_string(local_projects) +
                                  " projects from this machine to its server (ok=true)\n";
    ASSERT_TRUE(logged(*program, done_line, 240s)) << program->output();
    const auto after = store();
    expect_every_record_once(after);
    // This launch sent every record once: the projects again, the rest for the first time.
    EXPECT_EQ(received(after, "projects") - received(before, "projects"), local_projects);
    EXPECT_EQ(received(after, "conversations") - received(before, "conversations"), local_conversations);
    EXPECT_EQ(after["repeats"], static_cast<int>(local_projects)) << "only the held projects came twice";
    EXPECT_TRUE(kit::wait_for([&] { return import_done(); }, 30s));
    EXPECT_FALSE(wait_for_proxy_page(*program, 0).empty()) << program->output();
    EXPECT_TRUE(program->close()) << program->output();
  }

  const std::size_t server_from = server_log().size();
  const std::size_t local_from = local_->control("GET", "/__fake/log").size();
  const auto imports_before = store()["imports"].size();
  {
    auto program = launch("later");
    ASSERT_TRUE(kit::wait_for(
        [&] { return has_request(since(server_log(), server_from), "GET", "/api/hub/members/me"); }, 180s))
        << program->output();
    EXPECT_FALSE(wait_for_proxy_page(*program, server_from).empty()) << program->output();
    EXPECT_TRUE(program->close()) << program->output();
    EXPECT_EQ(program->output().find("team: copied"), std::string::npos) << program->output();
  }
  EXPECT_EQ(store()["imports"].size(), imports_before);
  for (const auto& entry : since(local_->control("GET", "/__fake/log"), local_from)) {
    const std::string path = entry["path"];
    EXPECT_FALSE(path.starts_with("/api/projects") || path.starts_with("/api/conversations") ||
                 path.starts_with("/api/agents"))
        << json::write_compact(entry);
  }
}

}  // namespace
}  // namespace tovane
