#pragma once
// Redeeming an invite or claim code at a team server: one pinned request that answers the
// device key the server issues, or the Dutch text the page shows. Stores nothing.

#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "base/result.hpp"
#include "framework/app.hpp"
#include "json/value.hpp"

namespace tovane::hub {

// The outcome of a successful redemption, for the join's finishing step.
struct JoinGrant {
  std::string key;
  std::string server_name;
  std::string role;
  std::string url;      // the normalised server address
  std::string cert_fp;  // the normalised fingerprint
  std::optional<std::string> device_id;
};

// The grant in a team server's successful join reply for the server at `url` pinned to `cert_fp`
// (both normalised); "De server stuurde geen sleutel." when the reply holds no string "key".
result<JoinGrant> grant_from_reply(const json::value& reply, std::string url, std::string cert_fp);

// The value at "/error/type" of a server's JSON error body, whatever its type; none when absent.
std::optional<json::value> json_error_type(const json::value& body);

// Redeems a code of the kind "invite" or "claim" at the server `url` pinned to `fp` (15 s for the
// whole exchange). Runs on the app's executor; the names are read on its blocking pool.
boost::asio::awaitable<result<JoinGrant>> redeem_code(framework::app& app, std::string url, std::string code,
                                                      std::string fp, std::string kind);

}  // namespace tovane::hub
