/*
 * Turns the own entry into this app's active membership. One look at the stored files picks the
 * step, and the attempt then runs invitation, redemption and activation, or activation alone. The
 * files carry the progress between attempts: once key and member entry are saved, a later attempt
 * skips the invitation. active_server is written last, and its presence makes further attempts end
 * at once.
 */
#include "hub/own_server/own_join.hpp"

#include <algorithm>
#include <utility>

#include "config/config_file.hpp"
#include "config/server_entry.hpp"
#include "framework/thread_calls.hpp"
#include "hub/join/code_redemption.hpp"
#include "hub/hub_keys.hpp"
#include "hub/join/join_completion.hpp"
#include "hub/proxy/team_runtime.hpp"

namespace tovane::hub {
namespace {

// What the attempt's first look at the stored files decided.
struct attempt_plan {
  // The default is what the early returns in plan_attempt rely on.
  enum class step { nothing_to_do, failed, activate, invite } next = step::nothing_to_do;
  std::string error;
  config::ServerEntry own;
  std::string member_id;
};

attempt_plan plan_attempt() {
  attempt_plan plan;
  const config::AppConfig cfg = config::load_config();
  // Defaults read in place of an unreadable file would hide the own entry: fail, and retry later.
  if (cfg.read_failure.text) {
    plan.next = attempt_plan::step::failed;
    plan.error = *cfg.read_failure.text;
    return plan;
  }
  // Whichever server active_server names, its presence ends the attempt, so a server already
  // chosen is not displaced.
  if (cfg.active_server || cfg.own_member_off) return plan;
  const config::ServerEntry* own = config::first_own_entry(cfg.servers);
  if (own == nullptr) return plan;
  plan.own = *own;
  // The same certificate gives the same id at each launch, which is how a stored membership is
  // found again.
  plan.member_id = own_member_id(own->cert_fp);
  const hub_key_map keys = load_hub_keys();
  const bool key_stored = keys.contains(plan.member_id);
  const bool entry_stored = std::any_of(cfg.servers.begin(), cfg.servers.end(),
                                        [&](const config::ServerEntry& e) { return e.id == plan.member_id; });
  // Both halves are needed. A key without its entry, as left when the config save fails after the
  // key save, leads to a new invitation.
  plan.next = key_stored && entry_stored ? attempt_plan::step::activate : attempt_plan::step::invite;
  return plan;
}

// The member entry keeps the own entry's address as stored, not the grant's normalised one.
config::ServerEntry member_entry(const JoinGrant& grant, const config::ServerEntry& own, const std::string& member_id) {
  config::ServerEntry entry = server_entry_for(grant, member_id);
  entry.url = own.url;
  return entry;
}

own_join_result failed(std::string text) { return {own_join_outcome::failed, std::move(text)}; }

}  // namespace

boost::asio::awaitable<result<void>> redeem_own_invite(framework::app& app, config::ServerEntry own,
                                                       std::string member_id, std::string code) {
  auto grant = co_await redeem_code(app, own.url, std::move(code), own.cert_fp, "invite");
  if (!grant) co_return fail(grant.error());
  // The key goes first, so a stored member entry always has its key.
  auto store = [&]() -> result<void> {
    // A key left under this id by an earlier redemption is overwritten.
    auto keys = update_hub_keys([&](hub_key_map& map) { map[member_id] = grant->key; });
    if (!keys) return keys;
    auto saved = config::update_config([&](config::AppConfig& cfg) {
      // Removing first keeps a repeated redemption from leaving two entries with the same id.
      std::erase_if(cfg.servers, [&](const config::ServerEntry& e) { return e.id == member_id; });
      cfg.servers.push_back(member_entry(*grant, own, member_id));
    });
    if (!saved) return fail(saved.error());
    return ok();
  };
  // The lambda refers to this coroutine's locals, which live on because the coroutine waits here
  // until the pool is done.
  co_return co_await framework::on_blocking_pool(app, store);
}

// Does not check that servers holds member_id; own_join_attempt calls it only after the plan found
// the entry or the redemption saved it.
result<void> activate_own_membership(framework::app& app, const std::string& member_id) {
  auto saved = config::update_config([&](config::AppConfig& cfg) { cfg.active_server = member_id; });
  if (!saved) return fail(saved.error());
  // Started after the save, so the new active_server is already stored; a failed save returns
  // before the runtime is touched.
  start_team_runtime(app);
  return ok();
}

boost::asio::awaitable<own_join_result> own_join_attempt(framework::app& app) {
  auto plan = co_await framework::on_blocking_pool(app, plan_attempt);
  switch (plan.next) {
    case attempt_plan::step::nothing_to_do: co_return own_join_result{};
    case attempt_plan::step::failed: co_return failed(std::move(plan.error));
    // A failure here leaves active_server unset, so the next attempt plans again from the files.
    case attempt_plan::step::invite: {
      auto code = co_await request_own_invite(app, plan.own);
      if (!code) co_return failed(code.error());
      auto redeemed = co_await redeem_own_invite(app, plan.own, plan.member_id, std::move(*code));
      if (!redeemed) co_return failed(redeemed.error());
      break;
    }
    case attempt_plan::step::activate: break;
  }
  auto activate = [&] { return activate_own_membership(app, plan.member_id); };
  auto activated = co_await framework::on_blocking_pool(app, activate);
  if (!activated) co_return failed(activated.error());
  co_return own_join_result{own_join_outcome::joined, {}};
}

}  // namespace tovane::hub
