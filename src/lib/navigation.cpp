/*
 * Checks an address before handing it to window "main" or to the desktop's opener. The two
 * navigate functions return early when the window is missing or the address does not parse, which
 * leaves the page as it was. open_external tests the allowlist before open_with_system looks up
 * the plugin, so a caller of open_with_system must vouch for the address itself.
 */
#include "lib/navigation.hpp"

#include <boost/url/parse.hpp>

#include "config/config_file.hpp"
#include "engine/engine_urls.hpp"
#include "framework/app_origin.hpp"
#include "framework/application.hpp"
#include "framework/plugins/opener.hpp"
#include "lib/link_allowlist.hpp"
#include "net/url.hpp"
#include "net/web_url.hpp"

namespace tovane::lib {

tovane::result<void> navigate_to_boot(framework::application& app) {
  auto main = app.get_window("main");
  if (!main) return tovane::fail("main window missing");
  const std::string address = framework::app_url("index.html");
  // The parsed view points into address, which must therefore live until the buffer is copied for
  // navigate.
  const auto parsed = boost::urls::parse_uri(address);
  if (!parsed) return tovane::fail("boot url: " + parsed.error().message());
  return main->navigate(std::string(parsed->buffer()));
}

tovane::result<void> navigate_to_engine(framework::application& app) {
  const auto config = config::load_config();
  const std::string url = net::join_url(engine::effective_engine_url(app, config.engine_url), "/");
  auto main = app.get_window("main");
  if (!main) return tovane::fail("main window missing");
  auto parsed = net::parse_http_web_url(url);
  if (!parsed) return tovane::fail("bad engine url: " + parsed.error());
  return main->navigate(*parsed);
}

tovane::result<void> open_with_system(framework::application& app, std::string_view url) {
  auto* opener = app.plugin<framework::opener_plugin>();
  if (opener == nullptr) return tovane::fail("opener not available");
  return opener->open_url(app, std::string(url));
}

tovane::result<void> open_external(framework::application& app, std::string_view url) {
  if (!is_url_allowed(url)) return tovane::fail("url not in allowlist: " + std::string(url));
  return open_with_system(app, url);
}

}  // namespace tovane::lib
