// A host for the team runtime outside the desktop program, for load, soak and benchmark runs: it
// writes a temp home's config.json and protected hub-keys.json with the project's own functions,
// starts the team runtime on a test_app with one worker per processor it may run on (or
// --workers), prints the proxy URL on one line and runs until SIGTERM or SIGINT. Not shipped.
//
// Usage: tovane_team_proxy_host --url https://127.0.0.1:PORT --fp PIN [--key KEY]
//        [--device-id ID] [--name NAME] [--clock-speed X] [--workers N]

#include <sched.h>
#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>
#include <thread>

#include "app/test_app.hpp"
#include "home/temp_home.hpp"
#include "hub/proxy/team_runtime.hpp"
#include "joined_home/joined_home.hpp"

namespace {

// The processors this process may run on: a run pinned to a few cores gets as many workers, as the
// peer proxy gets worker processes from nproc, and no more threads than cores wake one another.
int allowed_processors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
  return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

}  // namespace

int main(int argc, char** argv) {
  std::string url, fp, name = "Kantoor";
  std::optional<std::string> key, device_id;
  double clock_speed = 1.0;
  int workers = allowed_processors();
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    const std::string value = argv[i + 1];
    if (option == "--url")
      url = value;
    else if (option == "--fp")
      fp = value;
    else if (option == "--key")
      key = value;
    else if (option == "--device-id")
      device_id = value;
    else if (option == "--name")
      name = value;
    else if (option == "--clock-speed")
      clock_speed = std::atof(value.c_str());
    else if (option == "--workers")
      workers = std::max(1, std::atoi(value.c_str()));
    else {
      std::cerr << "unknown option " << option << "\n";
      return 2;
    }
  }
  if (url.empty() || fp.empty()) {
    std::cerr << "usage: tovane_team_proxy_host --url URL --fp PIN [--key K] [--device-id D] [--name N] "
                 "[--clock-speed X] [--workers N]\n";
    return 2;
  }

  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);  // before any thread starts

  tovane::kit::temp_home home;
  const tovane::kit::joined_server joined{
      .url = url, .cert_fp = fp, .id = "host-1", .name = name, .device_id = device_id, .role = "", .key = key};
  if (auto saved = tovane::kit::join_home(joined); !saved) {
    std::cerr << "home: " << saved.error() << "\n";
    return 1;
  }

  tovane::kit::test_app app(clock_speed, workers);
  auto& team = app.add_state<tovane::hub::TeamRuntime>();
  tovane::hub::start_team_runtime(app);
  const auto proxy = team.proxy_url();
  if (!proxy) return 1;
  std::cout << *proxy << std::endl;

  int received = 0;
  sigwait(&stop_signals, &received);
  tovane::hub::close_team_proxy(app);
  return 0;
}
