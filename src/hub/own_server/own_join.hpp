#pragma once
// One attempt at joining the team server on this machine as its admin member: the gate, the
// member id, a stored membership, the admin invitation, its redemption and the activation.

#include <string>

#include <boost/asio/awaitable.hpp>

#include "base/result.hpp"
#include "config/app_config.hpp"
#include "framework/app.hpp"
#include "hub/own_server/own_invite.hpp"

namespace tovane::hub {

enum class own_join_outcome { joined, nothing_to_do, failed };

struct own_join_result {
  own_join_outcome outcome = own_join_outcome::nothing_to_do;
  std::string error;  // set when the attempt failed
};

// One attempt: nothing to do when active_server is present or own_member_off is set or there is
// no own entry; otherwise activates a stored membership, or invites, redeems and activates. Fails
// with the step's text, also with the read error's text when "config.json" cannot be read.
// Runs on the app's executor; file work and the team runtime's start run on the blocking pool.
boost::asio::awaitable<own_join_result> own_join_attempt(framework::app& app);

// Redeems the code at the own server, then saves the device key under the member id and, after
// it, the member entry (own url as stored, normalised cert_fp) last in servers.
boost::asio::awaitable<result<void>> redeem_own_invite(framework::app& app, config::ServerEntry own,
                                                       std::string member_id, std::string code);

// Makes the member entry the active server and restarts the team runtime for it. Blocking: file
// saves and the runtime's start.
result<void> activate_own_membership(framework::app& app, const std::string& member_id);

}  // namespace tovane::hub
