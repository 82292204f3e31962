#pragma once
// The last step of every join: store the device key and the server entry, make the server the
// active one, restart the team runtime for it and answer the summary the wizard shows.

#include <functional>

#include <boost/asio/awaitable.hpp>

#include "config/server_entry.hpp"
#include "framework/app.hpp"
#include "framework/command_result.hpp"
#include "hub/join/code_redemption.hpp"

namespace tovane::hub {

// Restarts the team proxy and monitor for the active server as stored on disk.
using team_runtime_starter = std::function<void(framework::app&)>;

// Saves the key (update_hub_keys), then the entry and active_server (update_config), and only
// then calls start; answers {cert_fp, name, role, steps, url} or the first save's error text.
// The file work and the start run on the blocking pool.
boost::asio::awaitable<framework::command_result> finish_join(framework::app& app, JoinGrant grant,
                                                              team_runtime_starter start);

// The server entry a join stores for its grant, under the given id.
config::ServerEntry server_entry_for(const JoinGrant& grant, const std::string& id);

// The summary of a finished join, as finish_join answers it.
json::value join_summary(const JoinGrant& grant);

}  // namespace tovane::hub
