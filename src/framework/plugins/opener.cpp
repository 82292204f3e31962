#include "framework/plugins/opener.hpp"

#include "framework/application.hpp"

namespace tovane::framework {

tovane::result<void> opener_plugin::open_url(application& app, const std::string& url) {
  return app.native_backend().open_uri(url);
}

}  // namespace tovane::framework
