#pragma once
// UpdateRuntime: the pending update (the last check result whose status was "update") and the
// check that answers check_update while the updater itself is not part of this build.

#include <functional>
#include <mutex>
#include <optional>

#include <boost/asio/awaitable.hpp>

#include "json/value.hpp"

namespace tovane::update {

// One update check: completes with {status: "none"|"update"|"error", ...}; never throws.
using update_checker = std::function<boost::asio::awaitable<json::value>()>;

class UpdateRuntime {
 public:
  // Any thread.
  std::optional<json::value> pending() const {
    std::lock_guard lock(mutex_);
    return pending_;
  }
  void set_pending(std::optional<json::value> update) {
    std::lock_guard lock(mutex_);
    pending_ = std::move(update);
  }
  update_checker checker() const {
    std::lock_guard lock(mutex_);
    return checker_;
  }
  void set_checker(update_checker checker) {
    std::lock_guard lock(mutex_);
    checker_ = std::move(checker);
  }

 private:
  mutable std::mutex mutex_;
  std::optional<json::value> pending_;
  update_checker checker_;
};

}  // namespace tovane::update
