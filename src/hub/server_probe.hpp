#pragma once
// Probing a team server before a join: one unpinned GET of /api/auth/mode that records the
// certificate the server shows and checks that the server runs in server mode. Stores nothing.

#include <string>

#include <boost/asio/awaitable.hpp>

#include "framework/app.hpp"
#include "framework/command_result.hpp"

namespace tovane::hub {

// {"fp": the certificate's fingerprint, "url": the normalised address}, or the Dutch text of
// what failed. 6 s for the whole exchange. Runs on the app's executor.
boost::asio::awaitable<framework::command_result> probe_server(framework::app& app, std::string url);

}  // namespace tovane::hub
