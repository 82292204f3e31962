#pragma once
// The stop handle of one run of the team proxy: ending it ends the run's accept loop and its
// server monitor. Shared by the run's tasks and TeamRuntime. Any thread.

#include <functional>
#include <mutex>
#include <vector>

namespace tovane::hub {

class stop_handle {
 public:
  // Requests the end of the run and returns without waiting for its tasks. Once it has returned,
  // no effect passed to run_unless_aborted starts. Calling it again changes nothing.
  void abort();
  bool aborted() const;

  // Runs the effect unless the run was aborted, holding the handle's lock so that abort() waits
  // for an effect already running. Returns whether it ran. The effect must not call abort().
  bool run_unless_aborted(const std::function<void()>& effect);

  // Registers a hook that abort() calls once, after the flag is set (at once when already
  // aborted). Hooks only post work to their own strands; they must not block.
  void on_abort(std::function<void()> hook);

 private:
  mutable std::mutex mutex_;
  bool aborted_ = false;
  std::vector<std::function<void()>> hooks_;
};

}  // namespace tovane::hub
