#pragma once
// A page for the fake engine to serve at "/" in desktop tests: its script runs steps against the
// shell bridge and page storage and posts each outcome to "/test-report/{step}" on its own origin,
// where the fake engine's request log keeps it for the test to read.

#include <mutex>
#include <optional>
#include <string>

#include "json/value.hpp"

namespace tovane::kit {

// The page; `script_body` is the body of an async function with `shell` (the bridge object or
// undefined) and `report(step, value)` in scope.
std::string engine_page(const std::string& script_body);

// The fake engine route that serves the page at "/".
json::value engine_page_route(const std::string& script_body);

// The local engine's address, known once the program has started it: set on the test's thread,
// read on a fake server's.
class engine_address {
 public:
  void set(std::string url) {
    std::lock_guard lock(mutex_);
    url_ = std::move(url);
  }
  std::optional<std::string> get() const {
    std::lock_guard lock(mutex_);
    return url_;
  }

 private:
  mutable std::mutex mutex_;
  std::optional<std::string> url_;
};

// The JSON value last reported for the step in this request log, when there is one.
std::optional<json::value> reported(const json::value& engine_log, const std::string& step);

}  // namespace tovane::kit
