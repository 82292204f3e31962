/*
 * Reaches the engine in two ways: blocking HTTP requests through fetch_now, and files that the
 * engine process writes, namely its run record and its log. No state is kept here between calls,
 * so the caller passes the base URL each time. start_running_engine returns the child together
 * with the port found in its log, and url() on that result gives the base URL for the other
 * helpers. A request that gets no response shows up as false or an empty array.
 */
#include "engine_kit.hpp"

#include <fstream>
#include <sstream>
#include <thread>

#include <boost/asio/io_context.hpp>

#include "net/http_client.hpp"
#include "net/run_sync.hpp"

namespace tovane::kit {
namespace {

// One request on a private runtime, waited for on this thread.
result<net::http_response> fetch_now(net::http_request request) {
  boost::asio::io_context io;
  return run_sync(io, net::fetch(io.get_executor(), std::move(request)));
}

}  // namespace

std::filesystem::path engine_standin_program() { return TOVANE_ENGINE_STANDIN_PROGRAM; }

std::vector<json::value> engine_standin_runs(const std::filesystem::path& record_file) {
  std::vector<json::value> runs;
  std::ifstream in(record_file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  const std::string all = text.str();
  // A run still being recorded has no line end yet; it is read once it is whole.
  std::size_t start = 0;
  // Only text before a line end is parsed and empty lines are skipped: "1\n\n2\n3" gives 1 and 2,
  // and leaves 3 for a later call. A missing file gives no runs.
  for (std::size_t end; (end = all.find('\n', start)) != std::string::npos; start = end + 1) {
    if (end > start) runs.push_back(json::value::parse(all.substr(start, end - start)));
  }
  return runs;
}

bool wait_until_answers(const std::string& base_url, std::chrono::milliseconds deadline) {
  const auto until = std::chrono::steady_clock::now() + deadline;
  while (std::chrono::steady_clock::now() < until) {
    net::http_request request;
    request.url = base_url + "/api/health";
    request.timeout = std::chrono::seconds(2);
    // Any HTTP status counts, even 503, because only the presence of a response is tested. The
    // deadline is checked between requests, so the last one can overrun it by its own 2 s timeout.
    if (fetch_now(request)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

bool set_fake_engine_health(const std::string& base_url, const json::value& members) {
  net::http_request request;
  request.method = "POST";
  request.url = base_url + "/__fake/health";
  request.timeout = std::chrono::seconds(10);
  request.json_body(members);
  auto response = fetch_now(request);
  return response && response->status == 200;
}

bool script_fake_engine(const std::string& base_url, const json::value& routes) {
  net::http_request request;
  request.method = "POST";
  request.url = base_url + "/__fake/script";
  request.timeout = std::chrono::seconds(10);
  request.json_body(json::value{{"routes", routes}});
  auto response = fetch_now(request);
  return response && response->status == 200;
}

json::value fake_engine_route(std::string method, std::string path, json::value body, int status) {
  return {{"method", std::move(method)}, {"path", std::move(path)}, {"status", status}, {"body", std::move(body)}};
}

json::value fake_engine_log(const std::string& base_url) {
  net::http_request request;
  request.url = base_url + "/__fake/log";
  request.timeout = std::chrono::seconds(10);
  auto response = fetch_now(request);
  // Without a response the log reads as empty, so page_requested then finds nothing.
  if (!response) return json::value::array();
  return json::value::parse(response->body, nullptr, false);
}

bool page_requested(const json::value& engine_log, const std::string& path) {
  for (const auto& r : engine_log) {
    // The origin must match too, so a GET that a test sends itself without that header is not
    // taken for a page's.
    if (r.value("method", "") == "GET" && r.value("path", "") == path && r["headers"].is_object() &&
        r["headers"].value("origin", "") == "tovane-app://localhost")
      return true;
  }
  return false;
}

std::optional<running_engine> start_running_engine(const std::filesystem::path& program,
                                                   const std::filesystem::path& log_file) {
  auto child = platform::spawn({.program = program, .env = {{"TOVANE_PORT", "0"}}, .log_file = log_file});
  if (!child) return std::nullopt;
  running_engine engine{.process = std::move(*child)};
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // The log is read again from its start on each pass, since other output may precede the port
  // line. A child that exits early ends the wait before the 20 s are up.
  while (std::chrono::steady_clock::now() < until && engine.process.running()) {
    std::ifstream in(log_file);
    std::string line;
    // A line without its end may still be half written.
    while (std::getline(in, line) && !in.eof()) {
      if (line.starts_with("listening ")) {
        // "listening " is 10 characters long, so "listening 43121" gives 43121.
        engine.port = static_cast<std::uint16_t>(std::stoi(line.substr(10)));
        return engine;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return std::nullopt;
}

}  // namespace tovane::kit
