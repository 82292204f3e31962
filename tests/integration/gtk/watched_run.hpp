#pragma once
// Runs an application's loop under a watchdog: a run that outlasts its limit ends with code 3, so a
// hung window test fails instead of blocking the suite.

#include <atomic>
#include <chrono>
#include <thread>

#include "framework/application.hpp"

namespace tovane::test {

inline int run_watched(framework::application& app, std::chrono::seconds limit) {
  std::atomic<bool> done{false};
  std::thread watchdog([&] {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!done && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (!done) app.exit(3);
  });
  const int code = app.run([](framework::application&, const framework::run_event&) {});
  done = true;
  watchdog.join();
  return code;
}

}  // namespace tovane::test
