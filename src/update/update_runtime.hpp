#pragma once
// UpdateRuntime: the pending update, the last check result whose status was "update".

#include <mutex>
#include <optional>

#include "json/value.hpp"

namespace tovane::update {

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

 private:
  mutable std::mutex mutex_;
  std::optional<json::value> pending_;
};

}  // namespace tovane::update
