#pragma once
// EngineRuntime: the engine process this app started, its URL and the route that overrides it,
// each under its own lock. A reused engine is never recorded here, so the app never stops one it
// did not start.

#include <mutex>
#include <optional>
#include <string>

#include "platform/process.hpp"

namespace tovane::engine {

class EngineRuntime {
 public:
  // The URL of the engine this app started, when one is recorded. Any thread; holds the url lock only.
  std::optional<std::string> url() const;
  void set_url(std::optional<std::string> url);

  // The recorded URL when a child is held too (child lock, then url lock). Any thread.
  std::optional<std::string> started_url() const;

  // Records a started child (a child still held is stopped: it never runs untracked).
  void store_child(platform::child_process child);
  // Takes the child out, leaving none; the caller stops it.
  std::optional<platform::child_process> take_child();
  // Whether a child is held. Any thread.
  bool holds_child() const;

  // Where the engine is reached instead of its own URL while set: the local team proxy, which the
  // team runtime sets when it starts and clears when it stops. Any thread; holds the route lock only.
  std::optional<std::string> route_override() const;
  void set_route_override(std::optional<std::string> url);

  // Held across a whole launch or stop, so the two never interleave when they run off the main thread.
  std::mutex& launch_mutex() { return launch_mutex_; }

 private:
  mutable std::mutex child_mutex_;
  std::optional<platform::child_process> child_;
  mutable std::mutex url_mutex_;
  std::optional<std::string> url_;
  mutable std::mutex route_mutex_;
  std::optional<std::string> route_override_;
  std::mutex launch_mutex_;
};

}  // namespace tovane::engine
