#pragma once
// MenuRuntime: the menu language choice and the admin flag, together under one lock.

#include <mutex>
#include <optional>
#include <string>

namespace tovane::menu {

class MenuRuntime {
 public:
  struct snapshot {
    std::optional<std::string> language;  // unset until the menu is first built
    bool admin = false;
  };
  // Any thread.
  snapshot get() const {
    std::lock_guard lock(mutex_);
    return state_;
  }
  void set(snapshot s) {
    std::lock_guard lock(mutex_);
    state_ = std::move(s);
  }

 private:
  mutable std::mutex mutex_;
  snapshot state_;
};

}  // namespace tovane::menu
