/*
 * Finds a deep link in a start's arguments and keeps the latest for the pages. The first start
 * comes in through initialize, a later one through offer_arguments, and both store what link_of
 * accepts in current_. Matching and registration read the schemes that initialize loads, so it has
 * to run first.
 */
#include "framework/plugins/deep_link.hpp"

#include <algorithm>
#include <cctype>

#include <boost/url/parse.hpp>

#include "base/text.hpp"
#include "framework/application.hpp"

namespace tovane::framework {

tovane::result<init_outcome> deep_link_plugin::initialize(application& app) {
  schemes_ = app.context().deep_link_schemes;
  if (auto link = link_of(app.arguments())) current_.set(std::vector<std::string>{*link});
  return init_outcome::proceed;
}

std::optional<command_result> deep_link_plugin::handle_command(application&, window&, std::string_view command,
                                                               const json::value&) {
  if (command != "get_current") return std::nullopt;
  auto links = current();
  return links ? json::value(*links) : json::value(nullptr);
}

bool deep_link_plugin::offer_arguments(application& app, const std::vector<std::string>& args) {
  auto link = link_of(args);
  if (!link) return false;
  // Stored before the event goes out, so a page that answers it with get_current already finds the
  // new link.
  current_.set(std::vector<std::string>{*link});
  app.emit(deep_link_event, json::value::array({*link}));
  return true;
}

std::optional<std::vector<std::string>> deep_link_plugin::current() const { return current_.get(); }

tovane::result<void> deep_link_plugin::register_schemes(application& app) {
  for (const auto& scheme : schemes_) {
    auto registered = app.native_backend().register_url_scheme(scheme);
    if (!registered) return registered;
  }
  return tovane::ok();
}

std::optional<std::string> deep_link_plugin::url_scheme(std::string_view text) {
  auto parsed = boost::urls::parse_uri(text);
  if (!parsed) return std::nullopt;
  return ascii_lowercase(parsed->scheme());
}

std::optional<std::string> deep_link_plugin::link_of(const std::vector<std::string>& args) const {
  if (args.size() != 2) return std::nullopt;
  const auto scheme = url_scheme(args[1]);
  if (!scheme || std::find(schemes_.begin(), schemes_.end(), *scheme) == schemes_.end()) return std::nullopt;
  return args[1];
}

}  // namespace tovane::framework
