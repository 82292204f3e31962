#pragma once
// UpdateRuntime: the pending update, the last check result whose status was "update".

#include <optional>

#include "base/guarded.hpp"
#include "json/value.hpp"

namespace tovane::update {

class UpdateRuntime {
 public:
  // Any thread.
  std::optional<json::value> pending() const { return pending_.get(); }
  void set_pending(std::optional<json::value> update) { pending_.set(std::move(update)); }

 private:
  guarded<std::optional<json::value>> pending_;
};

}  // namespace tovane::update
