#pragma once
// MenuRuntime: the menu's language and the admin flag, written together under one lock.

#include <optional>

#include "base/guarded.hpp"

namespace tovane::menu {

class MenuRuntime {
 public:
  struct snapshot {
    std::optional<bool> english;  // unset until the first menu state is stored
    bool admin = false;           // enables go-models, go-board and go-server
  };
  // Any thread; the lock is held only for the copy.
  snapshot get() const { return state_.get(); }
  void set(snapshot s) { state_.set(s); }

 private:
  guarded<snapshot> state_;
};

}  // namespace tovane::menu
