#include "engine/engine_runtime.hpp"

namespace tovane::engine {

std::optional<std::string> EngineRuntime::url() const {
  std::lock_guard lock(url_mutex_);
  return url_;
}

void EngineRuntime::set_url(std::optional<std::string> url) {
  std::lock_guard lock(url_mutex_);
  url_ = std::move(url);
}

std::optional<std::string> EngineRuntime::route_override() const {
  std::lock_guard lock(route_mutex_);
  return route_override_;
}

void EngineRuntime::set_route_override(std::optional<std::string> url) {
  std::lock_guard lock(route_mutex_);
  route_override_ = std::move(url);
}

std::optional<std::string> EngineRuntime::started_url() const {
  std::lock_guard child_lock(child_mutex_);
  if (!child_) return std::nullopt;
  std::lock_guard url_lock(url_mutex_);
  return url_;
}

void EngineRuntime::store_child(platform::child_process child) {
  std::lock_guard lock(child_mutex_);
  child_ = std::move(child);
}

std::optional<platform::child_process> EngineRuntime::take_child() {
  std::lock_guard lock(child_mutex_);
  return std::exchange(child_, std::nullopt);
}

bool EngineRuntime::holds_child() const {
  std::lock_guard lock(child_mutex_);
  return child_.has_value();
}

}  // namespace tovane::engine
