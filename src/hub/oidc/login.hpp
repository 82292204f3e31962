#pragma once
// Joining a team server by signing in with a Nuvaro account: the server names the provider, the
// system browser signs the user in, the loopback listener receives the code, and the server
// exchanges it for a device key. The shell never sees a provider token.

#include <functional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "base/result.hpp"
#include "framework/app.hpp"
#include "framework/command_result.hpp"
#include "hub/join/join_completion.hpp"
#include "hub/oidc/authorization_request.hpp"

namespace tovane::hub::oidc {

// What the sign-in needs from the shell around it.
struct sign_in_services {
  // Whether an address may be opened in the user's browser.
  std::function<bool(std::string_view url)> link_allowed;
  // Opens an address in the user's browser; called on the main thread.
  std::function<result<void>(framework::app& app, std::string_view url)> open_link;
  // Restarts the team runtime once the join is stored.
  team_runtime_starter start;
  random_fill random = system_random;
};

// Signs in at the server `url` pinned to `fp` and finishes the join; answers the join summary or
// the Dutch text of the first failure. Runs on the app's executor.
boost::asio::awaitable<framework::command_result> login(framework::app& app, std::string url, std::string fp,
                                                        sign_in_services services);

}  // namespace tovane::hub::oidc
