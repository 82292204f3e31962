#pragma once
// MenuRuntime: the menu's language and the admin flag, written together under one lock.

#include <mutex>
#include <optional>

namespace tovane::menu {

class MenuRuntime {
 public:
  struct snapshot {
    std::optional<bool> english;  // unset until the first menu state is stored
    bool admin = false;           // enables go-models, go-board and go-server
  };
  // Any thread; the lock is held only for the copy.
  snapshot get() const {
    std::lock_guard lock(mutex_);
    return state_;
  }
  void set(snapshot s) {
    std::lock_guard lock(mutex_);
    state_ = s;
  }

 private:
  mutable std::mutex mutex_;
  snapshot state_;
};

}  // namespace tovane::menu
