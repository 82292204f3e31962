#pragma once
// Driving the stand-in engine from C++ tests: where it is built, its recorded runs, and the fake
// engine it serves (health reply, request log) through the fake engine's control API.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "json/value.hpp"
#include "platform/process.hpp"

namespace tovane::kit {

// The stand-in engine program as built (not the copy placed in a resource folder).
std::filesystem::path engine_standin_program();

// The runs recorded in a TOVANE_ENGINE_STANDIN_LOG file, one JSON object each, in order.
std::vector<json::value> engine_standin_runs(const std::filesystem::path& record_file);

// Whether GET {base_url}/api/health gets any answer; polls until the deadline (real time).
bool wait_until_answers(const std::string& base_url, std::chrono::milliseconds deadline);

// Merges members into the fake engine's health reply (null removes one; "http_status" sets the status).
bool set_fake_engine_health(const std::string& base_url, const json::value& members);

// Adds scripted routes to the fake engine (its POST /__fake/script); answers whether it took them.
bool script_fake_engine(const std::string& base_url, const json::value& routes);

// One scripted route: the fake engine answers `method path` with this status and JSON body.
json::value fake_engine_route(std::string method, std::string path, json::value body, int status = 200);

// The fake engine's request log (control requests excluded).
json::value fake_engine_log(const std::string& base_url);

// Whether the fake engine's log holds a GET of this path from a page of the app's own origin.
bool page_requested(const json::value& engine_log, const std::string& path);

// An engine already running before the app starts (an earlier install's, or an external one): the
// program at `program` started with TOVANE_PORT=0, serving on the port it reports in its log.
struct running_engine {
  platform::child_process process;
  std::uint16_t port = 0;
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port); }
};
std::optional<running_engine> start_running_engine(const std::filesystem::path& program,
                                                   const std::filesystem::path& log_file);

}  // namespace tovane::kit
