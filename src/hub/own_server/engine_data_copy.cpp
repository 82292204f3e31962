#include "hub/own_server/engine_data_copy.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/this_coro.hpp>

#include "base/log.hpp"
#include "config/config_file.hpp"
#include "engine/engine_urls.hpp"
#include "framework/thread_calls.hpp"
#include "hub/own_server/conversation_batch.hpp"
#include "hub/own_server/record_import.hpp"
#include "hub/own_server/engine_record.hpp"
#include "hub/pin_verifier.hpp"
#include "hub/team_client.hpp"
#include "json/tree.hpp"
#include "net/http_client.hpp"
#include "net/url.hpp"

namespace tovane::hub {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

constexpr auto engine_timeout = 60s;
constexpr auto server_timeout = 120s;

// The member entry in use with its key, and the local engine's address, when the copy has work to do.
struct copy_target {
  team_target server;
  std::string engine_base;
};

// The copy's gate; blocking (reads "config.json" and "hub-keys.json").
std::optional<copy_target> find_copy_target(framework::app& app) {
  const auto cfg = config::load_config();
  if (cfg.own_import_done) return std::nullopt;
  if (!cfg.active_server || !config::is_own_member_id(*cfg.active_server)) return std::nullopt;
  const config::ServerEntry* entry = active_entry(cfg);
  if (entry == nullptr) return std::nullopt;
  team_target server = team_target_for(*entry);
  if (!server.key) return std::nullopt;
  return copy_target{std::move(server), engine::local_engine_url(app)};
}

// One run of the copy: its clients, counters and the success flag. A list, a project or a
// conversation that the local engine does not answer whole clears the flag, so that a copy cut
// short is not recorded as done; agents play no part in it.
class copy_run {
 public:
  copy_run(framework::app& app, asio::any_io_executor executor, copy_target target,
           std::shared_ptr<const pinned_client> server)
      : app_(app), executor_(std::move(executor)), target_(std::move(target)),
        engine_(std::make_shared<const engine_client>(engine_client{app.clock().real(engine_timeout)})),
        server_(std::move(server)) {}

  asio::awaitable<void> projects() {
    std::vector<json::value> records;
    for (const char* suffix : {"", "?archived=1"}) {
      const auto ids = co_await list_ids(std::string("/api/projects") + suffix);
      for (const auto& id : ids) {
        auto answer = co_await fetch("GET", record_url(target_.engine_base, "/api/projects/", id));
        if (answer) records.push_back(std::move(*answer));
      }
    }
    project_count_ = records.size();
    if (records.empty()) co_return;
    json::value body = json::value::object();
    body["projects"] = json::value(std::move(records));
    if (!import_accepted(co_await import(std::move(body)))) ok_ = false;
  }

  asio::awaitable<void> conversations() {
    const auto ids = co_await list_ids("/api/conversations");
    conversation_batch batch;
    for (std::size_t i = 0; i < ids.size(); ++i) {
      auto answer = co_await fetch("GET", record_url(target_.engine_base, "/api/conversations/", ids[i]));
      if (answer) batch.add(std::move(*answer));
      if (!batch.due(i + 1 == ids.size())) continue;
      const std::size_t count = batch.count();
      json::value body = json::value::object();
      body["conversations"] = batch.take();
      if (import_accepted(co_await import(std::move(body)))) {
        chats_ += count;
      } else {
        ok_ = false;
      }
    }
  }

  asio::awaitable<void> agents() {
    const auto ids = co_await list_ids("/api/agents");
    for (const auto& id : ids) {
      auto exported = co_await fetch_engine_record(executor_, engine_, "POST",
                                                   record_url(target_.engine_base, "/api/agents/", id, "/export"));
      if (exported.kind != engine_record::outcome::record) continue;
      auto request = team_request(*server_, target_.server, "POST", "/api/agents/import");
      request.json_body(json::with_sorted_members(exported.value));
      // The answer is not looked at.
      (void)co_await net::fetch_head(executor_, std::move(request));
    }
  }

  // The summary line, then own_import_done when every records import went through.
  asio::awaitable<void> complete() {
    log_line("team: copied " + std::to_string(chats_) + " chats and " + std::to_string(project_count_) +
             " projects from this machine to its server (ok=" + (ok_ ? "true" : "false") + ")");
    if (!ok_) co_return;
    // An unreadable "config.json" fails the save, so the flag is never written over it.
    auto mark_done = [] { (void)config::update_config([](config::AppConfig& cfg) { cfg.own_import_done = true; }); };
    co_await framework::on_blocking_pool(app_, mark_done);
  }

 private:
  // The record ids of one list; a list without an answer clears the flag.
  asio::awaitable<std::vector<std::string>> list_ids(const std::string& path) {
    auto items = co_await fetch_engine_list(executor_, engine_, net::join_url(target_.engine_base, path));
    if (!items) {
      ok_ = false;
      co_return std::vector<std::string>{};
    }
    co_return record_ids(*items);
  }

  // A record of the local engine; none when it cannot be read, and no whole answer clears the flag.
  asio::awaitable<std::optional<json::value>> fetch(std::string method, std::string url) {
    auto answer = co_await fetch_engine_record(executor_, engine_, std::move(method), std::move(url));
    if (answer.kind == engine_record::outcome::no_answer) ok_ = false;
    if (answer.kind != engine_record::outcome::record) co_return std::nullopt;
    co_return std::move(answer.value);
  }

  asio::awaitable<result<net::http_response>> import(json::value body) {
    return import_records(server_, target_.server, std::move(body), app_.clock());
  }

  framework::app& app_;
  asio::any_io_executor executor_;
  copy_target target_;
  std::shared_ptr<const engine_client> engine_;
  std::shared_ptr<const pinned_client> server_;
  bool ok_ = true;
  std::uint64_t chats_ = 0;
  std::size_t project_count_ = 0;
};

}  // namespace

asio::awaitable<void> copy_engine_data(framework::app& app) {
  auto gate = [&app] { return find_copy_target(app); };
  auto target = co_await framework::on_blocking_pool(app, gate);
  if (!target) co_return;
  auto server = build_pinned_client(target->server.cert_fp, app.clock().real(server_timeout));
  if (!server) co_return;
  copy_run run(app, co_await asio::this_coro::executor, std::move(*target),
               std::make_shared<const pinned_client>(std::move(*server)));
  co_await run.projects();
  co_await run.conversations();
  co_await run.agents();
  co_await run.complete();
}

}  // namespace tovane::hub
