#pragma once
// Recording this machine's own team server as the settings' one entry with `own` set. Sends
// nothing, keeps active_server, leaves hub-keys.json and the team proxy alone.

#include <string>

#include <boost/asio/awaitable.hpp>

#include "base/result.hpp"
#include "framework/app.hpp"
#include "framework/command_result.hpp"

namespace tovane::hub {

// Checks the address, then the fingerprint ("ongeldige vingerafdruk"), before reading any file;
// then replaces every own entry by {id: first 12 digits, "Deze machine", url, cert_fp, own,
// no device id, "operator"} at the end of servers. Fails with the check's or the save's text.
// Blocking.
result<void> activate_own_server(std::string_view url, std::string_view cert_fp);

// The server_activate command: activate_own_server on the blocking pool; null or the error text.
boost::asio::awaitable<framework::command_result> server_activate(framework::app& app, std::string url,
                                                                  std::string cert_fp);

}  // namespace tovane::hub
