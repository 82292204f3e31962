// Benchmark (not a test): install_update of a large package with a prehashed minisign signature
// from the loopback HTTPS update host, up to the installer hand-off, against `curl --cacert … -o`
// followed by `minisign -V` of the same file from the same host.
// Usage: update_install_bench [size in MB, default 256]. Prints both times and their ratio, the
// number of progress events, and how far the peak memory of this process grew during ours, over
// the package size (the update host runs in this process and serves its own copy).

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <iostream>
#include <random>
#include <string>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "../process_usage.hpp"
#include "framework/app_origin.hpp"
#include "framework/builder.hpp"
#include "framework/headless/headless_backend.hpp"
#include "home/temp_home.hpp"
#include "net/update_host.hpp"
#include "platform/process.hpp"
#include "update/update_install.hpp"
#include "update/update_runtime.hpp"

namespace fs = std::filesystem;
using namespace tovane;
using seconds = std::chrono::duration<double>;

namespace {

std::string random_package(std::size_t megabytes) {
  std::string package(megabytes << 20, '\0');
  std::mt19937_64 random(42);
  for (std::size_t j = 0; j + 8 <= package.size(); j += 8) {
    const auto word = random();
    std::memcpy(package.data() + j, &word, 8);
  }
  package[0] = 'M';
  package[1] = 'Z';
  return package;
}

bool run(const std::string& program, std::vector<std::string> args) {
  auto done = platform::run_captured({.program = program, .args = std::move(args)});
  return done && done->exit_code == 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t megabytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 256;
  kit::temp_home home;
  kit::update_host host(home.path("host"));
  home.set_env("SSL_CERT_FILE", host.ca_file().string());
  home.set_env("TMPDIR", home.root().string());

  const fs::path package_file = home.path("package.exe");
  std::string signature;
  {
    const std::string package = random_package(megabytes);
    std::ofstream(package_file, std::ios::binary) << package;
    signature = kit::base64(host.key().sign_file(package_file));
    kit::scripted_reply reply;
    reply.headers = {{"content-type", "application/octet-stream"}};
    reply.body = package;
    host.server().route("GET", "/p.exe", std::move(reply));
  }
  host.serve_json("/desktop/latest.json", kit::update_host::manifest("2.2.0", host.url("/p.exe"), signature, false));

  framework::builder b;
  b.manage<update::UpdateRuntime>();
  framework::app_context context;
  context.version = "2.1.15";
  context.updater = {{host.url("/desktop/latest.json")}, host.key().public_base64()};
  context.check_access = [](std::string_view, std::string_view, std::string_view) { return framework::caller_page{}; };
  auto backend = std::make_unique<framework::headless::backend>();
  auto* records = backend.get();
  auto built = b.build(std::move(context), std::move(backend));
  if (!built) {
    std::cerr << built.error() << "\n";
    return 1;
  }
  auto& app = **built;
  std::thread loop([&] { (void)app.run([](framework::application&, const framework::run_event&) {}); });
  std::promise<void> opened_promise;
  app.post_main([&] {
    framework::window_options o;
    o.label = "main";
    o.url = framework::app_url("setup/index.html#update");
    (void)app.create_window(o);
    opened_promise.set_value();
  });
  opened_promise.get_future().wait();
  auto listened = records->invoke("main", framework::app_url("setup/index.html#update"), "plugin:event|listen",
                                  {{"event", "tovane://update-progress"}});
  listened.wait();

  // Ours: stops at the hand-off, after the package was downloaded, verified and written.
  auto seam = [](framework::application&, const fs::path&) -> tovane::result<update::handoff_outcome> {
    return tovane::fail("benchmark ends here");
  };
  const double peak_before = bench::peak_megabytes();
  const auto ours_start = std::chrono::steady_clock::now();
  auto ours = boost::asio::co_spawn(app.executor(), update::install_update(app, seam), boost::asio::use_future).get();
  const double ours_seconds = seconds(std::chrono::steady_clock::now() - ours_start).count();
  const double peak = bench::peak_megabytes();
  std::size_t progress = 0;
  const auto main = records->record("main");
  for (const auto& e : main->events) progress += e["event"] == "tovane://update-progress" ? 1 : 0;

  // The peer: curl to a file, then minisign -V of that file.
  const fs::path fetched = home.path("fetched.exe");
  const fs::path signature_file = home.path("fetched.exe.minisig");
  std::ofstream(signature_file) << host.key().sign_file(package_file);
  const auto peer_start = std::chrono::steady_clock::now();
  const bool curl_ok =
      run("curl", {"-s", "--cacert", host.ca_file().string(), "-o", fetched.string(), host.url("/p.exe")});
  const bool verified = curl_ok && kit::minisign_verifies(fetched, signature_file, host.key().public_file());
  const double peer_seconds = seconds(std::chrono::steady_clock::now() - peer_start).count();

  app.exit(0);
  loop.join();

  std::cout << "package: " << megabytes << " MiB\n"
            << "ours (install_update to the hand-off): " << ours_seconds << " s, answer " << ours.dump() << "\n"
            << "peer (curl + minisign -V): " << peer_seconds << " s" << (verified ? "" : " (FAILED)") << "\n"
            << "ratio ours/peer: " << ours_seconds / peer_seconds << "\n"
            << "progress events: " << progress << "\n"
            << "peak memory: " << peak << " MiB; growth during ours: " << peak - peak_before
            << " MiB = " << (peak - peak_before) / static_cast<double>(megabytes)
            << " x the package (the in-process host serves its own copy)\n";
  return 0;
}
