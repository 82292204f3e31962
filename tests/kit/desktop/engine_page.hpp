#pragma once
// A page for the fake engine to serve at "/" in desktop tests: its script runs steps against the
// shell bridge and page storage and posts each outcome to "/test-report/{step}" on its own origin,
// where the fake engine's request log keeps it for the test to read. A step may wait until the test
// lets it go, so that the test decides when each one runs.

#include <chrono>
#include <mutex>
#include <optional>
#include <string>

#include "json/value.hpp"
#include "net/loopback_server.hpp"

namespace tovane::kit {

class desktop_run;

// The page; `script_body` is the body of an async function with `shell` (the bridge object or
// undefined) and `report(step, value)` in scope.
std::string engine_page(const std::string& script_body);

// The fake engine route that serves the page at "/".
json::value engine_page_route(const std::string& script_body);

// Script text for the start of a page script whose steps the test lets go one by one. It defines
// `call(command, args)`, the bridge's answer as {ok: true, value} or {ok: false, error} (a string
// error as it is, another one as JSON), and `until_let_go(label)`, which polls "/test-go/{label}"
// on the page's origin until the test lets that step go.
std::string page_step_helpers();

// Lets the page's step go: the fake engine at `engine_url` answers "/test-go/{step}" from now on.
bool let_step_go(const std::string& engine_url, const std::string& step);

// Waits up to `deadline` for the page's report of the step; the report, when one came.
std::optional<json::value> wait_for_report(desktop_run& program, const std::string& step,
                                           std::chrono::milliseconds deadline);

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

// A route for the server a window is first sent to: it redirects to the engine page's address,
// waiting up to two minutes for the test to learn it, since the window may ask before that.
route_handler redirect_to_engine_page(const engine_address& engine_page);

// The JSON value last reported for the step in this request log, when there is one.
std::optional<json::value> reported(const json::value& engine_log, const std::string& step);

}  // namespace tovane::kit
