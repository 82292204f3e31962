/*
 * Ends a run through one flag under a mutex, which refuses later effects and decides whether a new
 * hook is stored or run at once.
 */
#include "hub/proxy/stop_handle.hpp"

#include <utility>

namespace tovane::hub {

void stop_handle::abort() {
  std::vector<std::function<void()>> hooks;
  {
    std::lock_guard lock(mutex_);
    if (aborted_) return;
    aborted_ = true;
    hooks.swap(hooks_);
  }
  // Called after the lock is released, so a hook may use the handle without deadlocking.
  for (auto& hook : hooks) hook();
}

bool stop_handle::aborted() const {
  std::lock_guard lock(mutex_);
  return aborted_;
}

bool stop_handle::run_unless_aborted(const std::function<void()>& effect) {
  std::lock_guard lock(mutex_);
  if (aborted_) return false;
  effect();
  return true;
}

void stop_handle::on_abort(std::function<void()> hook) {
  {
    std::lock_guard lock(mutex_);
    if (!aborted_) {
      hooks_.push_back(std::move(hook));
      return;
    }
  }
  hook();
}

}  // namespace tovane::hub
