/*
 * Both calls pass the URL unchanged to the application's native backend and return its result as
 * is, error text included.
 */
#include "framework/plugins/opener.hpp"

#include "framework/application.hpp"

namespace tovane::framework {

tovane::result<void> opener_plugin::open_url(application& app, const std::string& url) {
  return app.native_backend().open_uri(url);
}

tovane::result<void> opener_plugin::find_handler(application& app, const std::string& url) {
  return app.native_backend().find_uri_handler(url);
}

}  // namespace tovane::framework
