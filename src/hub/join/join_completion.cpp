/*
 * Makes a grant permanent: the key is saved, then the server entry, then the runtime is started,
 * all in one job on the blocking pool. The entry id comes from the certificate fingerprint, so
 * joining the same server again replaces its key and entry. The summary is built from the same
 * grant once that job has succeeded.
 */
#include "hub/join/join_completion.hpp"

#include <algorithm>
#include <utility>

#include "config/config_file.hpp"
#include "framework/thread_calls.hpp"
#include "hub/hub_keys.hpp"
#include "hub/json_reply.hpp"
#include "hub/server_address.hpp"

namespace tovane::hub {
namespace {

// The entry id is the fingerprint's first 12 hexadecimal digits.
constexpr std::size_t entry_id_length = 12;

// The ok flag is fixed at true because finish_join builds the steps only after both saves went
// through.
json::value step(std::string label, std::string detail) {
  json::value s = json::value::object();
  s["detail"] = std::move(detail);
  s["label"] = std::move(label);
  s["ok"] = true;
  return s;
}

}  // namespace

// Marked as not own, which is what lets leave_team remove the entry later.
config::ServerEntry server_entry_for(const JoinGrant& grant, const std::string& id) {
  config::ServerEntry entry;
  entry.id = id;
  entry.name = grant.server_name;
  entry.url = grant.url;
  entry.cert_fp = grant.cert_fp;
  entry.own = false;
  entry.device_id = grant.device_id;
  entry.role = grant.role;
  return entry;
}

// Only the exact role "admin" gets the administrator line; any other role reads as member, with
// the role itself shown as the detail.
json::value join_summary(const JoinGrant& grant) {
  json::value steps = json::value::array();
  steps.push_back(step("Verbonden met " + grant.server_name, "vingerafdruk bevestigd"));
  steps.push_back(step("Je sleutel is veilig opgeslagen", "alleen op dit apparaat"));
  steps.push_back(
      step(grant.role == "admin" ? "Je bent beheerder van deze server" : "Je bent lid van deze server", grant.role));
  json::value summary = json::value::object();
  summary["cert_fp"] = grant.cert_fp;
  summary["name"] = grant.server_name;
  summary["role"] = grant.role;
  summary["steps"] = std::move(steps);
  summary["url"] = grant.url;
  return summary;
}

boost::asio::awaitable<framework::command_result> finish_join(framework::app& app, JoinGrant grant,
                                                              team_runtime_starter start) {
  // Callers hand over a normalised fingerprint; anything else is refused before any file is touched.
  if (!normalize_fingerprint(grant.cert_fp) || *normalize_fingerprint(grant.cert_fp) != grant.cert_fp)
    co_return framework::command_error(invalid_fingerprint_text);
  const std::string id = grant.cert_fp.substr(0, entry_id_length);

  // Captures by reference; grant, id and start live in the coroutine frame, which persists while
  // the pool works.
  const auto store_and_start = [&]() -> result<void> {
    // The key goes first, so the configuration never makes this server active before its key is
    // stored. If the second save fails, the key stays in the file.
    auto keys = update_hub_keys([&](hub_key_map& map) { map[id] = grant.key; });
    if (!keys) return keys;
    auto saved = config::update_config([&](config::AppConfig& cfg) {
      // Removing before adding keeps one entry per id; a repeated join moves it to the end with
      // the new details.
      std::erase_if(cfg.servers, [&](const config::ServerEntry& e) { return e.id == id; });
      cfg.servers.push_back(server_entry_for(grant, id));
      cfg.active_server = id;
    });
    if (!saved) return fail(saved.error());
    // The starter takes the active server from disk, so it must come after both saves.
    start(app);
    return ok();
  };
  auto stored = co_await framework::on_blocking_pool(app, store_and_start);
  if (!stored) co_return framework::command_error(stored.error());
  co_return join_summary(grant);
}

}  // namespace tovane::hub
