#pragma once
// The updater: the manifest endpoint, the signature key and the request settings of one check or
// one installation, built afresh from the built-in settings and "config.json" each time.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "config/app_config.hpp"
#include "framework/app_context.hpp"
#include "framework/application.hpp"
#include "net/http_types.hpp"

namespace tovane::update {

// The time-out of every request of an update check; an installation has none.
inline constexpr std::chrono::seconds check_timeout{20};

struct updater {
  std::vector<std::string> endpoints;  // manifest addresses, parsed; the first one is asked
  std::string pubkey;                  // Base64 of the minisign public key file
  std::string current_version;         // the running app's version
  std::optional<net::duration> timeout;
  // The installer kind recorded at packaging ("nsis", "msi"); none here.
  std::optional<std::string> bundle_type;
};

// The User-Agent of every updater request: "tovane-updater/{version}".
std::string updater_user_agent(std::string_view version);

// Builds an updater, or none when check_updates is off (update_endpoint is then not looked at).
// Fails with "update_endpoint: " and the URL parser's text, "The configured updater endpoint must
// use a secure protocol like `https`." or "Updater does not have any endpoints set.". Any thread.
tovane::result<std::optional<updater>> build_updater(const framework::updater_settings& built_in,
                                                     std::string_view version, const config::AppConfig& config,
                                                     std::optional<net::duration> timeout);

// The same with the application's settings and a fresh load of "config.json". Any thread.
tovane::result<std::optional<updater>> build_updater(framework::application& app, std::optional<net::duration> timeout);

}  // namespace tovane::update
