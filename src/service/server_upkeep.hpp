#pragma once
// The launch-time upkeep of the team server hosted on this machine: when it reports another
// version than the app, or an older build than the app's engine, it is restarted.

#include <filesystem>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "framework/app.hpp"
#include "hub/pin_verifier.hpp"
#include "hub/team_client.hpp"
#include "json/value.hpp"

namespace tovane::service {

// Where the upkeep looks: the server data folder and the app's resource folder (none: no engine).
struct upkeep_places {
  std::filesystem::path server_data;
  std::optional<std::filesystem::path> resource_dir;
};

// The restart line's placeholder: None, or Some("…") with the version escaped.
std::string restart_line(const std::optional<std::string>& reported_version);

// Whether the engine file, modified at `modified`, is newer than a server started at `started_at`
// (the health reply's member; none when absent): a missing or non-numeric value says yes, a
// negative one counts as the epoch, one past the representable range says no.
bool modified_after_start(std::filesystem::file_time_type modified, const json::value* started_at);

// For a server on the app's version: whether it runs an older build than the engine in the
// resource folder. Sends one health request to the server through the client.
boost::asio::awaitable<bool> server_build_outdated(framework::app& app, const hub::pinned_client& client,
                                                   const hub::team_target& server,
                                                   const std::optional<std::filesystem::path>& resource_dir);

// Checks the own server and restarts it when it is outdated (its restart endpoint, else the
// scheduled task); answers whether a restart was attempted. Never fails.
boost::asio::awaitable<bool> keep_server_current(framework::app& app, upkeep_places places);

// keep_server_current with this installation's server data folder and resource folder.
boost::asio::awaitable<bool> keep_local_server_current(framework::app& app);

}  // namespace tovane::service
