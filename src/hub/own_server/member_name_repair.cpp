/*
 * Reads this member's record from the active team server and, when its display_name equals the
 * local device name but not the user's name, sends a PATCH with the user's name. The target is
 * found first, then comes the GET, and the local names are read only once the record has shown a
 * display_name. True tells the caller to stop checking, false that another check may help; nothing
 * is kept between calls.
 */
#include "hub/own_server/member_name_repair.hpp"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "config/config_file.hpp"
#include "framework/thread_calls.hpp"
#include "hub/client_identity.hpp"
#include "hub/pin_verifier.hpp"
#include "hub/team_client.hpp"
#include "json/member.hpp"
#include "json/reader.hpp"
#include "net/http_client.hpp"
#include "net/http_types.hpp"

namespace tovane::hub {
namespace {

constexpr std::chrono::seconds repair_timeout{10};

// The server in use with this device's key there, read afresh; none when there is nothing to ask.
std::optional<team_target> find_target() {
  // Loaded at each call, so a membership activated since the last check is the one that gets
  // asked.
  const config::AppConfig cfg = config::load_config();
  const config::ServerEntry* entry = active_entry(cfg);
  if (entry == nullptr) return std::nullopt;
  team_target target = team_target_for(*entry);
  if (!target.key) return std::nullopt;
  return target;
}

struct local_names {
  std::string user;
  std::string device;
};

local_names read_local_names() { return {user_display_name(), local_device_name()}; }

}  // namespace

boost::asio::awaitable<bool> repair_member_display_name(framework::app& app) {
  auto target = co_await framework::on_blocking_pool(app, find_target);
  if (!target) co_return true;
  auto client = build_pinned_client(target->cert_fp, app.clock().real(repair_timeout));
  if (!client) co_return true;
  constexpr std::string_view member_path = "/api/hub/members/me";

  auto read = team_request(*client, *target, "GET", member_path, device_headers::key_only);
  auto record = co_await net::fetch_reply(app.executor(), std::move(read));
  if (!record || record->body_error) co_return false;
  auto parsed = json::parse_strict(record->response.body);
  if (!parsed) co_return false;
  // The status is not looked at: a JSON error body without a string display_name counts as
  // settled.
  const auto shown = json::string_member(*parsed, "display_name");
  if (!shown) co_return true;
  const std::string& current = *shown;

  const local_names names = co_await framework::on_blocking_pool(app, read_local_names);
  // With device "desk-7" and user "Ann", a record showing "desk-7" is changed, while "Ann" or
  // "Bob" stays.
  if (current != names.device || names.user == current) co_return true;

  json::value change = json::value::object();
  change["display_name"] = names.user;
  auto patch = team_request(*client, *target, "PATCH", member_path, device_headers::key_only);
  patch.json_body(change);
  auto answer = co_await net::fetch_reply(app.executor(), std::move(patch));
  if (!answer) co_return false;
  // After a refused change the next check starts again from a fresh GET.
  co_return net::is_success(answer->response.status);
}

}  // namespace tovane::hub
