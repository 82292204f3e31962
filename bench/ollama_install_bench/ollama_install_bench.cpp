// Benchmark (not a test): the managed Ollama install of a large archive from the loopback TLS
// download host, against `curl | tee | sha256sum` followed by `bsdtar -x` of the same file.
// Usage: ollama_install_bench [size in MB, default 256] [runs, default 3]. Prints the best times
// and their ratio, and beside them the processor time each side used (this process, whose
// download host serves both sides, plus the waited-for children), which a loaded machine
// distorts far less than the wall time.

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <random>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "../process_usage.hpp"
#include "app/test_app.hpp"
#include "home/temp_home.hpp"
#include "net/download_host.hpp"
#include "ollama/fake_ollama.hpp"
#include "ollama/ollama_runtime.hpp"
#include "ollama/ollama_standins.hpp"
#include "ollama_install/install_commands.hpp"
#include "ollama_install/install_runtime.hpp"
#include "platform/process.hpp"

namespace fs = std::filesystem;
using namespace tovane;

namespace {

using seconds = std::chrono::duration<double>;

void write_random(const fs::path& file, std::size_t megabytes) {
  std::ofstream out(file, std::ios::binary);
  std::mt19937_64 random(42);
  std::string block(1 << 20, '\0');
  for (std::size_t i = 0; i < megabytes; ++i) {
    for (std::size_t j = 0; j < block.size(); j += 8) {
      const auto word = random();
      std::memcpy(block.data() + j, &word, 8);
    }
    out.write(block.data(), static_cast<std::streamsize>(block.size()));
  }
}

struct timed {
  double wall = 0;
  double cpu = 0;
};

template <class F>
timed time_of(F&& once) {
  const auto start = std::chrono::steady_clock::now();
  const double cpu_start = bench::cpu_seconds(true);
  once();
  return {seconds(std::chrono::steady_clock::now() - start).count(), bench::cpu_seconds(true) - cpu_start};
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t megabytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 256;
  const int runs = argc > 2 ? std::atoi(argv[2]) : 3;

  kit::temp_home home;
  kit::ollama_standins standins(home.path("standins"));
  standins.install_tar(home.path("bin"));
  home.set_env("PATH", home.path("bin").string() + ":/usr/bin:/bin");
  home.set_env("SystemRoot", std::nullopt);
  kit::download_host host(home.path("host"));
  home.set_env("SSL_CERT_FILE", host.ca_file().string());

  // A stored (uncompressed) zip: the stand-in executable and a block of random bytes.
  const fs::path package = home.path("package");
  standins.install_ollama(package / "ollama.exe", {});
  write_random(package / "payload.bin", megabytes);
  const fs::path archive = home.path("ollama-windows-amd64.zip");
  platform::spawn_options zip;
  zip.program = "bsdtar";
  zip.args = {"--format=zip",   "--options", "zip:compression=store", "-cf",
              archive.string(), "-C",        package.string(),        "."};
  if (auto made = platform::run_captured(zip); !made || made->exit_code != 0) {
    std::cerr << "could not make the archive\n";
    return 1;
  }
  const std::string path = "/ollama/ollama/releases/download/v0.6.0/ollama-windows-amd64.zip";
  const std::string sha256 = kit::sha256_of(archive);
  host.serve(path, kit::read_text(archive));
  const std::string url = host.url(path);
  const auto size_mb = static_cast<double>(fs::file_size(archive)) / 1e6;

  // The app: an Ollama of the same version already answers, so the install ends without a start.
  kit::test_app app(1.0, 4);
  auto& ollama_state = app.add_state<ollama::OllamaRuntime>();
  auto& install_state = app.add_state<ollama_install::OllamaInstallRuntime>();
  install_state.sources.release_prefix = host.origin() + "/ollama/ollama/releases/";
  install_state.sources.site_prefix = host.origin() + "/";
  kit::fake_ollama daemon("0.6.0");
  ollama_state.address = daemon.address();

  const auto install_once = [&] {
    auto wrapped = [&]() -> boost::asio::awaitable<bool> {
      auto answer = co_await ollama_install::ollama_install_managed(app, url, sha256);
      if (!answer) std::cerr << "install failed: " << answer.error().dump() << "\n";
      co_return answer.has_value();
    };
    if (!boost::asio::co_spawn(app.executor(), wrapped(), boost::asio::use_future).get()) std::exit(1);
  };

  const fs::path baseline_dir = home.path("baseline");
  const std::string script = "set -e; rm -rf '" + baseline_dir.string() + "'; mkdir -p '" + baseline_dir.string() +
                             "'; curl -sf --cacert '" + host.ca_file().string() + "' '" + url + "' | tee '" +
                             baseline_dir.string() + "/a.zip' | sha256sum > /dev/null; bsdtar -xf '" +
                             baseline_dir.string() + "/a.zip' -C '" + baseline_dir.string() + "'";
  const auto baseline_once = [&] {
    platform::spawn_options shell;
    shell.program = "sh";
    shell.args = {"-c", script};
    if (auto run = platform::run_captured(shell); !run || run->exit_code != 0) {
      std::cerr << "baseline failed\n";
      std::exit(1);
    }
  };

  // The two take turns, so that a change in the machine's load reaches both alike.
  double install_time = 1e100;
  double baseline_time = 1e100;
  double install_cpu = 1e100;
  double baseline_cpu = 1e100;
  for (int i = 0; i < runs; ++i) {
    const timed install_run = time_of(install_once);
    const timed baseline_run = time_of(baseline_once);
    std::printf("run %d: install %.3f s (cpu %.3f s), baseline %.3f s (cpu %.3f s)\n", i + 1, install_run.wall,
                install_run.cpu, baseline_run.wall, baseline_run.cpu);
    install_time = std::min(install_time, install_run.wall);
    baseline_time = std::min(baseline_time, baseline_run.wall);
    install_cpu = std::min(install_cpu, install_run.cpu);
    baseline_cpu = std::min(baseline_cpu, baseline_run.cpu);
  }

  std::printf("archive            %.1f MB (best of %d runs)\n", size_mb, runs);
  std::printf("managed install    %.3f s  (%.0f MB/s)\n", install_time, size_mb / install_time);
  std::printf("curl|sha256sum+tar %.3f s  (%.0f MB/s)\n", baseline_time, size_mb / baseline_time);
  std::printf("ratio install/baseline %.2f\n", install_time / baseline_time);
  std::printf("cpu install %.3f s, baseline %.3f s, ratio %.2f\n", install_cpu, baseline_cpu,
              install_cpu / baseline_cpu);
  return 0;
}
