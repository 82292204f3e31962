#pragma once
// InstallerRuntime: while keep_alive is set, closing the window "main" hides it instead.

#include <atomic>

namespace tovane::lib {

struct InstallerRuntime {
  std::atomic<bool> keep_alive{false};
};

}  // namespace tovane::lib
