#pragma once
// One attempt at joining the team server on this machine as its admin member: the gate, the
// member id, a stored membership, the admin invitation, its redemption and the activation.

#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "base/result.hpp"
#include "config/app_config.hpp"
#include "framework/app.hpp"

namespace tovane::hub {

enum class own_join_outcome { joined, nothing_to_do, failed };

struct own_join_result {
  own_join_outcome outcome = own_join_outcome::nothing_to_do;
  std::string error;  // set when the attempt failed
};

// The first entry with `own` set, in stored order; null when there is none.
const config::ServerEntry* find_own_entry(const config::AppConfig& config);

// "me-" and the first 12 characters of the own entry's cert_fp as stored (all of a shorter one).
std::string own_member_id(std::string_view cert_fp);

// One attempt: nothing to do when active_server is present or own_member_off is set or there is
// no own entry; otherwise activates a stored membership, or invites, redeems and activates. Fails
// with the step's text, also with the read error's text when "config.json" cannot be read.
boost::asio::awaitable<own_join_result> own_join_attempt(framework::app& app);

// Asks the own server for an admin invite code (15 s, no key, no client header); the code as
// received, or the attempt's error text.
boost::asio::awaitable<result<std::string>> request_own_invite(framework::app& app, config::ServerEntry own);

// Redeems the code at the own server, then saves the device key under the member id and, after
// it, the member entry (own url as stored, normalised cert_fp) last in servers.
boost::asio::awaitable<result<void>> redeem_own_invite(framework::app& app, config::ServerEntry own,
                                                       std::string member_id, std::string code);

// Makes the member entry the active server and restarts the team runtime for it. Blocking: file
// saves and the runtime's start.
result<void> activate_own_membership(framework::app& app, const std::string& member_id);

}  // namespace tovane::hub
