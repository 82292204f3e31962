#pragma once
// The own entry (the team server on this machine), the member id this app joins it under, and the
// admin invitation that the server gives to a caller on this machine.

#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "base/result.hpp"
#include "config/app_config.hpp"
#include "framework/app.hpp"

namespace tovane::hub {

// "me-" and the first 12 characters of the own entry's cert_fp as stored (all of a shorter one).
std::string own_member_id(std::string_view cert_fp);

// Asks the own server for an admin invite code (15 s, no key, no client header); the code as
// received, or the attempt's error text. Runs on the app's executor; the user's name is read on
// the blocking pool.
boost::asio::awaitable<result<std::string>> request_own_invite(framework::app& app, config::ServerEntry own);

}  // namespace tovane::hub
