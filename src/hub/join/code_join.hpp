#pragma once
// Joining a team server with an invite or claim code: the redemption, then the join's last step.

#include <string>

#include <boost/asio/awaitable.hpp>

#include "framework/app.hpp"
#include "framework/command_result.hpp"
#include "hub/join/join_completion.hpp"

namespace tovane::hub {

// Redeems the code at the server pinned to fp and finishes the join with start; answers the
// join summary or the first failure's text, unchanged. Runs on the app's executor.
boost::asio::awaitable<framework::command_result> join_with_code(framework::app& app, std::string url, std::string code,
                                                                 std::string fp, std::string kind,
                                                                 team_runtime_starter start);

}  // namespace tovane::hub
