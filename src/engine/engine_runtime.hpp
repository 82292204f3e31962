#pragma once
// EngineRuntime: the engine process this app started, its URL and the route that overrides it,
// each under its own lock. A reused engine is never recorded here, so the app never stops one it
// did not start.

#include <mutex>
#include <optional>
#include <string>

#include "base/guarded.hpp"
#include "platform/process.hpp"

namespace tovane::engine {

class EngineRuntime {
 public:
  // The URL of the engine this app started, when one is recorded. Any thread; holds the url lock only.
  std::optional<std::string> url() const { return url_.get(); }
  void set_url(std::optional<std::string> url) { url_.set(std::move(url)); }

  // The recorded URL when a child is held too (child lock, then url lock). Any thread.
  std::optional<std::string> started_url() const;

  // Records a started child (a child still held is stopped: it never runs untracked).
  void store_child(platform::child_process child) { child_.set(std::move(child)); }
  // Takes the child out, leaving none; the caller stops it.
  std::optional<platform::child_process> take_child() { return child_.exchange(std::nullopt); }
  // Whether a child is held. Any thread.
  bool holds_child() const { return child_.lock()->has_value(); }

  // Where the engine is reached instead of its own URL while set: the local team proxy, which the
  // team runtime sets when it starts and clears when it stops. Any thread; holds the route lock only.
  std::optional<std::string> route_override() const { return route_override_.get(); }
  void set_route_override(std::optional<std::string> url) { route_override_.set(std::move(url)); }

  // Held across a whole launch or stop, so the two never interleave when they run off the main thread.
  std::mutex& launch_mutex() { return launch_mutex_; }

 private:
  guarded<std::optional<platform::child_process>> child_;
  guarded<std::optional<std::string>> url_;
  guarded<std::optional<std::string>> route_override_;
  std::mutex launch_mutex_;
};

}  // namespace tovane::engine
