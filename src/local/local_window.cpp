/*
 * Keeps at most one window under the label "local" by looking it up before creating one. An
 * existing window is only brought forward and keeps its address; the engine URL is read and parsed
 * just for a new one.
 */
#include "local/local_window.hpp"

#include "engine/engine_urls.hpp"
#include "framework/application.hpp"
#include "net/web_url.hpp"

namespace tovane::local {

framework::window_options local_window_options(const std::string& url) {
  framework::window_options o;
  o.label = "local";
  // A hex escape takes in every hex digit that follows, so the space after \xB7 also ends the
  // escape.
  o.title = "Tovane \xC2\xB7 Mijn apparaat";
  o.url = url;
  o.inner_size = {1180, 780};
  o.min_inner_size = framework::size{900, 560};
  return o;
}

tovane::result<void> open_local_window(framework::application& app) {
  if (auto existing = app.get_window("local")) {
    (void)existing->show();
    (void)existing->unminimize();
    return existing->focus();
  }
  auto url = net::parse_web_url(engine::local_engine_url(app));
  if (!url) return tovane::fail(url.error());
  auto created = app.create_window(local_window_options(*url));
  if (!created) return tovane::fail(created.error());
  return tovane::ok();
}

}  // namespace tovane::local
