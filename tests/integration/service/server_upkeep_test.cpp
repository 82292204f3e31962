#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "app/test_app.hpp"
#include "common/private_namespace.hpp"
#include "common/wait_for.hpp"
#include "engine/engine_kit.hpp"
#include "home/temp_home.hpp"
#include "hub/pin_verifier.hpp"
#include "hub/server_activation.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"
#include "net/http_client.hpp"
#include "net/run_sync.hpp"
#include "service/server_data_dir.hpp"
#include "service/server_upkeep.hpp"
#include "service/service_install.hpp"
#include "standin/standin.hpp"

namespace tovane::service {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string server_url = "https://127.0.0.1:8443";

std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

// A team server installed on this machine through the simulated scheduler (the engine stand-in
// serving the fake engine's team server role on 8443) and recorded as the own entry.
class ServerUpkeepEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!kit::in_private_namespace()) GTEST_SKIP() << "needs the private namespace runner (port 8443)";
    tools.install({"cmd", "powershell", "schtasks", "netsh"});
    tools.simulate({"cmd", "powershell", "schtasks", "netsh"});
    home.set_env("PATH", tools.path_with_bin());
    for (const char* name : {"SystemRoot", "TOVANE_STANDIN_LOG", "TOVANE_ENGINE_STANDIN_LOG",
                             "TOVANE_ENGINE_STANDIN_HUB_ANSWER", "TOVANE_ENGINE_STANDIN_EXIT", "TOVANE_DESKTOP_PROFILE",
                             "TOVANE_PORT", "TOVANE_AUTH_MODE"}) {
      home.set_env(name, std::nullopt);
    }
    const InstallArgs args{"Team", 8443, "lan", "self", std::nullopt, std::nullopt, false, false};
    auto answer = kit::run_sync(app.executor(), install_server(app, args, {kit::engine_standin_program(), server_data_dir(), {}}));
    ASSERT_TRUE(answer) << answer.error();
    fp = (*answer)["cert_fp"];
    ASSERT_TRUE(hub::activate_own_server(server_url, fp));
  }

  // A pinned request to the own server; its JSON body, or null when no JSON answer came.
  json::value pinned(const std::string& method, const std::string& path, const json::value& body = nullptr) {
    auto client = hub::build_pinned_client(fp, std::chrono::seconds(4));
    if (!client) return nullptr;
    auto request = client->request(method, server_url + path);
    if (!body.is_null()) request.json_body(body);
    auto reply = kit::run_sync(app.executor(), net::fetch(app.executor(), std::move(request)));
    if (!reply) return nullptr;
    auto parsed = json::parse_strict(reply->body);
    return parsed ? *parsed : json::value(nullptr);
  }
  bool keep_current() { return kit::run_sync(app.executor(), keep_server_current(app, {server_data_dir(), std::nullopt})); }
  std::size_t schtasks_runs() const { return tools.runs("schtasks").size(); }

  kit::temp_home home;
  kit::standin tools{home.path("standin")};
  kit::test_app app;
  std::string fp;
};

TEST_F(ServerUpkeepEndToEnd, AnOutdatedServerRestartsThroughItsEndpointWithANewProcess) {
  const auto before = pinned("GET", "/api/health");
  ASSERT_TRUE(before.is_object());
  ASSERT_TRUE(pinned("POST", "/__fake/health", {{"version", "2.1.9"}}).is_object());
  const auto runs_before = schtasks_runs();

  EXPECT_TRUE(keep_current());
  EXPECT_EQ(schtasks_runs(), runs_before) << "the endpoint accepted: no scheduler fallback";
  json::value after = nullptr;
  ASSERT_TRUE(kit::wait_for([&] {
    after = pinned("GET", "/api/health");
    return after.is_object() && after["pid"] != before["pid"];
  }, 30s)) << "the server process was not replaced";
  EXPECT_GT(after["started_at"].get<double>(), before["started_at"].get<double>());
  EXPECT_EQ(after["version"], "2.1.15") << "the new process reports the app's version";
  EXPECT_EQ(count_of(kit::read_text(server_data_dir() / "server.log"), "engine stand-in: standard output"), 1u)
      << "the task itself was not restarted";

  // The server is current now, and no engine file asks for a newer build: nothing happens.
  EXPECT_FALSE(keep_current());
}

TEST_F(ServerUpkeepEndToEnd, ARefusedRestartEndsAndRunsTheScheduledTask) {
  ASSERT_TRUE(pinned("POST", "/__fake/health", {{"version", "2.1.9"}}).is_object());
  ASSERT_TRUE(pinned("POST", "/__fake/script",
                     {{"routes", json::value::array({{{"method", "POST"}, {"path", "/api/admin/engine/restart"}, {"status", 401}}})}})
                  .is_object());
  const int task_before = tools.task_pid("TovaneServer");
  const auto before = pinned("GET", "/api/health");
  ASSERT_TRUE(before.is_object());
  const auto runs_before = schtasks_runs();

  EXPECT_TRUE(keep_current());
  const auto runs = tools.runs("schtasks");
  ASSERT_EQ(runs.size(), runs_before + 2);
  EXPECT_EQ(runs[runs_before]["argv"][1], "/End");
  EXPECT_EQ(runs[runs_before + 1]["argv"][1], "/Run");
  EXPECT_NE(tools.task_pid("TovaneServer"), task_before);
  json::value after = nullptr;
  ASSERT_TRUE(kit::wait_for([&] {
    after = pinned("GET", "/api/health");
    return after.is_object();
  }, 30s)) << "the scheduled task did not start the server again";
  EXPECT_NE(after["pid"], before["pid"]);
  EXPECT_GE(after["started_at"].get<double>(), before["started_at"].get<double>());
  EXPECT_EQ(count_of(kit::read_text(server_data_dir() / "server.log"), "engine stand-in: standard output"), 2u)
      << "server.log shows two starts";
}

}  // namespace
}  // namespace tovane::service
