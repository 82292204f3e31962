/*
 * Assembles the constant application record from built-in values and reads plugin settings back
 * out of it. Everything that can be malformed, the version text and the grant table, is checked
 * before the record is allocated, so a failure leaves no half-built context. The accessors read
 * the same JSON paths that generate_context writes, so a key must change in both places.
 */
#include "manifest/application_context.hpp"

#include <charconv>

#include "base/app_identity.hpp"
#include "manifest/build_settings.hpp"
#include "manifest/updater_key.hpp"

namespace tovane::manifest {
namespace {

std::vector<std::string> strings_of(const json::value& list) {
  std::vector<std::string> out;
  for (const auto& item : list) out.push_back(item.get<std::string>());
  return out;
}

}  // namespace

tovane::result<semantic_version> parse_semantic_version(std::string_view text) {
  const auto bad = [&] { return tovane::fail("invalid semantic version: " + std::string(text)); };
  int parts[3] = {0, 0, 0};
  std::string_view rest = text;
  for (int i = 0; i < 3; ++i) {
    // The first two parts end at a dot and the last takes all that remains. "1.20.3" gives "1",
    // "20" and "3"; "1.2" fails for want of a second dot.
    const auto end = i < 2 ? rest.find('.') : rest.size();
    if (end == std::string_view::npos || end == 0) return bad();
    const auto digits = rest.substr(0, end);
    // A leading zero is refused, but a lone "0" passes: "1.0.0" is valid and "1.01.0" is not.
    if (digits.size() > 1 && digits.front() == '0') return bad();
    const auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), parts[i]);
    if (ec != std::errc() || ptr != digits.data() + digits.size()) return bad();
    rest = i < 2 ? rest.substr(end + 1) : std::string_view();
  }
  return semantic_version{parts[0], parts[1], parts[2]};
}

std::vector<std::string> ApplicationContext::deep_link_schemes() const {
  return strings_of(plugins["deep-link"]["desktop"]["schemes"]);
}

std::vector<std::string> ApplicationContext::update_endpoints() const {
  return strings_of(plugins["updater"]["endpoints"]);
}

std::string ApplicationContext::update_pubkey() const { return plugins["updater"]["pubkey"].get<std::string>(); }

tovane::result<std::shared_ptr<const ApplicationContext>> generate_context(asset_set assets) {
  auto version = parse_semantic_version(app_version);
  if (!version) return tovane::fail(version.error());
  const auto& grants = shared_grant_table();
  if (!grants) return tovane::fail(grants.error());

  auto context = std::make_shared<ApplicationContext>();
  context->product_name = app_product_name;
  context->version = app_version;
  context->identifier = app_identifier;
  context->frontend_folder = "boot";

  json::value deep_link = json::value::object();
  // Stored as a list even for a single scheme, because deep_link_schemes iterates over it.
  deep_link["desktop"]["schemes"] = json::value::array({std::string(deep_link_scheme)});
  json::value updater = json::value::object();
  updater["endpoints"] = json::value::array({std::string(update_endpoint)});
  updater["pubkey"] = std::string(built_in_updater_pubkey());
  context->plugins = json::value::object();
  context->plugins["deep-link"] = std::move(deep_link);
  context->plugins["updater"] = std::move(updater);

  // Filled in the member order of package_info; exchanging two of the strings would still compile.
  context->package = {std::string(app_product_name), *version, "Kestrane",
                      "Tovane \u2014 local-first AI orchestration, desktop shell", "tovane-desktop"};
  context->default_window_icon = default_window_icon_pixels();
  context->assets = assets;
  // Points into the static table held by shared_grant_table, so the context does not own it and
  // the pointer outlasts this call.
  context->grants = &*grants;
  return std::shared_ptr<const ApplicationContext>(std::move(context));
}

}  // namespace tovane::manifest
