// Benchmark (not a test): the local data copy of 5,000 conversations of 2 KB, 20 of 3 MB and 200
// projects of 2 KB from a fake local engine into a fake own team server (two node processes),
// beside the same GETs and POSTs made by curl, one curl run per request (the copy also opens one
// connection per request). Prints both times and their ratio, and this process's peak memory
// beside the size of the data set: it should follow the batch bound, not the data set.
// Usage: data_copy_bench [conversations of 2 KB, default 5000]

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "../process_usage.hpp"
#include "app/test_app.hpp"
#include "config/config_file.hpp"
#include "fake_engine/fake_engine_process.hpp"
#include "home/temp_home.hpp"
#include "hub/hub_keys.hpp"
#include "hub/own_server/engine_data_copy.hpp"
#include "net/run_sync.hpp"
#include "net/test_certificate.hpp"
#include "platform/process.hpp"

namespace fs = std::filesystem;
using namespace tovane;
using seconds = std::chrono::duration<double>;

namespace {

constexpr const char* member_id = "me-0123456789ab";

bool curl(std::vector<std::string> args) {
  args.insert(args.begin(), {"-s", "-o", "/dev/null", "--fail-with-body"});
  auto done = platform::run_captured({.program = "curl", .args = std::move(args)});
  return done && done->exit_code == 0;
}

}  // namespace

int main(int argc, char** argv) {
  const int small = argc > 1 ? std::atoi(argv[1]) : 5000;
  constexpr int big = 20, projects = 200;
  constexpr std::size_t small_bytes = 2048, big_bytes = 3 << 20, project_bytes = 2048;
  const double data_mb =
      (static_cast<double>(small) * small_bytes + big * static_cast<double>(big_bytes) + projects * project_bytes) /
      (1 << 20);

  kit::temp_home home;
  const auto certificate = kit::test_certificate::self_signed();
  kit::fake_engine_process server(home, "server", {"--hub"}, &certificate);
  kit::fake_engine_process local(home, "local", {});
  const json::value data = {
      {"generate",
       {{"projects", json::value::array({{{"count", projects}, {"bytes", project_bytes}, {"prefix", "p"}}})},
        {"conversations", json::value::array({{{"count", small}, {"bytes", small_bytes}, {"prefix", "c"}},
                                              {{"count", big}, {"bytes", big_bytes}, {"prefix", "big"}}})}}}};
  if (local.control("POST", "/__fake/data", data).is_null()) {
    std::cerr << "the local engine took no data\n";
    return 1;
  }
  config::AppConfig cfg;
  cfg.engine_url = local.url();
  cfg.servers = {{member_id, "Own", server.url(), certificate.fingerprint(), false, std::string("dev-1"), "admin"}};
  cfg.active_server = member_id;
  if (!config::save_config(cfg) || !hub::save_hub_keys({{member_id, "bench-key"}})) {
    std::cerr << "cannot write the config\n";
    return 1;
  }

  // Ours.
  const double peak_before = bench::peak_megabytes();
  const auto ours_start = std::chrono::steady_clock::now();
  {
    kit::test_app app;
    kit::run_sync(app.executor(), hub::copy_engine_data(app), std::chrono::minutes(30));
  }
  const double ours_seconds = seconds(std::chrono::steady_clock::now() - ours_start).count();
  const double peak = bench::peak_megabytes();
  const bool done = config::load_config().own_import_done;

  // The same requests by curl: the local ones as logged, the imports with the bodies the server got.
  std::vector<std::vector<std::string>> requests;
  for (const auto& r : local.control("GET", "/__fake/log")) {
    requests.push_back({"-X", r["method"].get<std::string>(), local.url() + r["target"].get<std::string>()});
  }
  std::size_t imports = 0;
  {
    const auto log = server.control("GET", "/__fake/log");
    for (const auto& r : log) {
      const fs::path body = home.path("import-" + std::to_string(imports++) + ".json");
      kit::write_text(body, r["body"].get<std::string>());
      requests.push_back({"-k", "-X", "POST", "-H", "authorization: Bearer bench-key", "-H",
                          "content-type: application/json", "--data-binary", "@" + body.string(),
                          server.url() + r["path"].get<std::string>()});
    }
  }
  std::size_t failed = 0;
  const auto peer_start = std::chrono::steady_clock::now();
  for (const auto& args : requests) failed += curl(args) ? 0 : 1;
  const double peer_seconds = seconds(std::chrono::steady_clock::now() - peer_start).count();

  std::cout << "data set: " << projects << " projects of 2 KB, " << small << " conversations of 2 KB, " << big
            << " of 3 MB = " << data_mb << " MiB\n"
            << "ours (copy_engine_data): " << ours_seconds << " s, " << requests.size() << " requests (" << imports
            << " imports), own_import_done " << (done ? "set" : "NOT SET") << "\n"
            << "peer (one curl run per request): " << peer_seconds << " s"
            << (failed != 0 ? " (" + std::to_string(failed) + " FAILED)" : std::string()) << "\n"
            << "per request: ours " << 1000 * ours_seconds / static_cast<double>(requests.size()) << " ms, peer "
            << 1000 * peer_seconds / static_cast<double>(requests.size()) << " ms (a curl run starts a process)\n"
            << "ratio ours/peer: " << ours_seconds / peer_seconds << "\n"
            << "peak memory: " << peak << " MiB (before the copy " << peak_before << " MiB, growth "
            << peak - peak_before << " MiB) beside a data set of " << data_mb << " MiB\n";
  return 0;
}
