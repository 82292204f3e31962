#pragma once
// The second half of the launch-time server upkeep: wait for the team server on this machine,
// reload the main window after its restart, join it, repair the member's display name and copy the
// local data into it. Runs once per launch in the background and reports nothing upward.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "framework/app.hpp"
#include "framework/application.hpp"
#include "hub/own_server/engine_data_copy.hpp"
#include "hub/own_server/member_name_repair.hpp"
#include "hub/own_server/own_join.hpp"

namespace tovane::hub {

// Loads "main" anew from the effective engine URL (the shell's navigate_to_engine). Main thread.
using engine_navigator = std::function<void(framework::application&)>;

// The steps that follow the readiness wait; the defaults are the real ones.
struct own_server_steps {
  std::function<boost::asio::awaitable<own_join_result>(framework::app&)> join_attempt = own_join_attempt;
  std::function<boost::asio::awaitable<bool>(framework::app&)> repair_name = repair_member_display_name;
  std::function<boost::asio::awaitable<void>(framework::app&)> copy_data = copy_engine_data;
};

// "scheme://host:port" of an address, with the scheme's default port (80 http/ws, 443 https/wss,
// 21 ftp, else 0) when none is written; none when the address does not parse.
std::optional<std::string> origin_text(std::string_view url);

// Whether a window showing window_url shows a page of base_url (every trailing "/" of it removed):
// byte equality after every "localhost" in both became "127.0.0.1".
bool shows_base(std::string_view window_url, std::string_view base_url);

// Up to 45 GETs of the own entry's "/api/health" (4 s each, 2 s apart) until one answers 2xx.
boost::asio::awaitable<void> wait_for_own_server(framework::app& app);

// When "main" shows a page of the team proxy: the reload line and the navigation.
boost::asio::awaitable<void> reload_main_after_restart(framework::application& app, const engine_navigator& navigate);

// When "main" shows the local engine: the navigation, without a line.
boost::asio::awaitable<void> reload_main_after_join(framework::application& app, const engine_navigator& navigate);

// The whole sequence: 8 s pause after a restart, readiness wait, reload after a restart, up to 24
// join attempts 5 s apart, up to 4 repair checks 10 s apart, then the copy. An attempt or a check
// that throws is logged and counts as a failed one. Never fails.
boost::asio::awaitable<void> join_own_server(framework::application& app, bool restarted, engine_navigator navigate,
                                             own_server_steps steps);

}  // namespace tovane::hub
