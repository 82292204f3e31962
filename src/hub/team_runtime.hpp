#pragma once
// TeamRuntime: the team proxy's address while a team server is active. The team client adds
// the proxy task and its shared state beside it.

#include <mutex>
#include <optional>
#include <string>

namespace tovane::hub {

class TeamRuntime {
 public:
  // The loopback address of the local team proxy while it runs. Any thread.
  std::optional<std::string> proxy_url() const {
    std::lock_guard lock(proxy_url_mutex_);
    return proxy_url_;
  }
  void set_proxy_url(std::optional<std::string> url) {
    std::lock_guard lock(proxy_url_mutex_);
    proxy_url_ = std::move(url);
  }

 private:
  mutable std::mutex proxy_url_mutex_;
  std::optional<std::string> proxy_url_;
};

}  // namespace tovane::hub
