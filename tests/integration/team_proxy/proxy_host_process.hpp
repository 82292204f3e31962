#pragma once
// The team proxy's host program as a child process of a test, pointed at a fake team server: its
// proxy URL is read from its first output line, and it ends with SIGTERM when the test is done. A
// host that then does not end cleanly (a crash, a sanitizer report) fails the test, with its errors.

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

#include "net/fake_team_server.hpp"
#include "platform/process.hpp"

namespace tovane {

// The host program with its proxy URL read from its first output line.
class proxy_host {
 public:
  proxy_host(const kit::fake_team_server& server, double clock_speed) {
    platform::spawn_options options;
    options.program = TOVANE_TEAM_PROXY_HOST;
    options.args = {"--url",   server.url(),  "--fp",  server.pin(),    "--key",
                    "sleutel", "--device-id", "dev-1", "--clock-speed", std::to_string(clock_speed)};
    options.capture = true;
    auto child = platform::spawn(options);
    if (!child) throw std::runtime_error(child.error());
    child_ = std::move(*child);
    std::string line;
    char c = 0;
    pollfd waiting{child_.stdout_fd(), POLLIN, 0};
    while (line.find('\n') == std::string::npos && ::poll(&waiting, 1, 30'000) == 1 &&
           ::read(child_.stdout_fd(), &c, 1) == 1)
      line.push_back(c);
    port_ = static_cast<unsigned short>(std::stoi(line.substr(line.rfind(':') + 1)));
  }
  ~proxy_host() {
    ::kill(child_.pid(), SIGTERM);
    const int code = child_.wait();
    if (code == 0) return;
    std::string errors;
    char piece[4096];
    for (ssize_t n; (n = ::read(child_.stderr_fd(), piece, sizeof piece)) > 0;)
      errors.append(piece, static_cast<std::size_t>(n));
    ADD_FAILURE() << "the proxy host ended with " << code << ":\n" << errors;
  }
  unsigned short port() const { return port_; }
  pid_t pid() const { return child_.pid(); }
  std::size_t descriptors() const {
    const auto dir = "/proc/" + std::to_string(child_.pid()) + "/fd";
    return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(dir), {}));
  }
  // Resident memory in kB.
  std::size_t resident_kb() const {
    std::ifstream status("/proc/" + std::to_string(child_.pid()) + "/status");
    std::string key;
    while (status >> key) {
      if (key == "VmRSS:") {
        std::size_t kb = 0;
        status >> kb;
        return kb;
      }
    }
    return 0;
  }

 private:
  platform::child_process child_;
  unsigned short port_ = 0;
};

}  // namespace tovane
