/*
 * Builds the updater from the built-in settings, the app's version and the config, with three
 * outcomes: a failure text, an empty optional when checks are off, or an updater with at least one
 * https endpoint. The longer overload does the work; the shorter one supplies the application's
 * values and a freshly loaded config.
 */
#include "update/updater.hpp"

#include "config/config_file.hpp"
#include "net/web_url.hpp"

namespace tovane::update {
namespace {

constexpr std::string_view insecure_endpoint =
    "The configured updater endpoint must use a secure protocol like `https`.";

}  // namespace

std::string updater_user_agent(std::string_view version) { return "tovane-updater/" + std::string(version); }

tovane::result<std::optional<updater>> build_updater(const framework::updater_settings& built_in,
                                                     std::string_view version, const config::AppConfig& config,
                                                     std::optional<net::duration> timeout) {
  if (!config.check_updates) return std::optional<updater>{};
  updater out;
  out.pubkey = built_in.pubkey;
  out.current_version = std::string(version);
  out.timeout = timeout;
  std::vector<std::string> endpoints = built_in.endpoints;
  // A configured endpoint replaces the built-in list, even when it is empty text.
  if (config.update_endpoint) endpoints = {*config.update_endpoint};
  // One bad endpoint fails the whole build, and later ones are not tried. The scheme is tested on
  // the parsed URL, whose text is what is kept.
  for (const auto& endpoint : endpoints) {
    auto parsed = net::parse_web_url(endpoint);
    if (!parsed) return tovane::fail("update_endpoint: " + parsed.error());
    if (parsed->scheme != "https") return tovane::fail(std::string(insecure_endpoint));
    out.endpoints.push_back(std::move(parsed->text));
  }
  // Only an empty built-in list can fail here, since a configured endpoint makes a list of one.
  if (out.endpoints.empty()) return tovane::fail("Updater does not have any endpoints set.");
  return std::optional<updater>(std::move(out));
}

tovane::result<std::optional<updater>> build_updater(framework::application& app,
                                                     std::optional<net::duration> timeout) {
  return build_updater(app.context().updater, app.context().version, config::load_config(), timeout);
}

}  // namespace tovane::update
