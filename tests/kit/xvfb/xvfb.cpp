#include "xvfb/xvfb.hpp"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tovane::kit {

std::unique_ptr<xvfb> xvfb::start() {
  int fds[2];
  if (pipe(fds) != 0) return nullptr;
  const pid_t pid = fork();
  if (pid < 0) return nullptr;
  if (pid == 0) {
    close(fds[0]);
    const std::string fd = std::to_string(fds[1]);
    const int devnull = open("/dev/null", O_RDWR);
    dup2(devnull, STDOUT_FILENO);
    dup2(devnull, STDERR_FILENO);
    execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1920x1080x24", "-nolisten", "tcp", "-noreset",
           static_cast<char*>(nullptr));
    _exit(127);
  }
  close(fds[1]);
  std::string number;
  pollfd p{fds[0], POLLIN, 0};
  char c = 0;
  while (poll(&p, 1, 15000) > 0 && read(fds[0], &c, 1) == 1 && c != '\n') number += c;
  close(fds[0]);
  if (number.empty()) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return nullptr;
  }
  const char* old = std::getenv("DISPLAY");
  std::optional<std::string> old_display = old ? std::optional<std::string>(old) : std::nullopt;
  const std::string display = ":" + number;
  setenv("DISPLAY", display.c_str(), 1);
  return std::unique_ptr<xvfb>(new xvfb(pid, display, std::move(old_display)));
}

xvfb::xvfb(pid_t pid, std::string display, std::optional<std::string> old_display)
    : pid_(pid), display_(std::move(display)), old_display_(std::move(old_display)) {}

xvfb::~xvfb() {
  kill(pid_, SIGTERM);
  waitpid(pid_, nullptr, 0);
  if (old_display_)
    setenv("DISPLAY", old_display_->c_str(), 1);
  else
    unsetenv("DISPLAY");
}

bool xvfb::screenshot(const std::string& png_path) const {
  const std::string command = "DISPLAY=" + display_ + " import -window root '" + png_path + "' >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}

std::string artifact_path(const std::string& name) {
  const char* root = std::getenv("TOVANE_TEST_BINARY_DIR");
  const std::filesystem::path dir = std::filesystem::path(root ? root : ".") / "artifacts";
  std::filesystem::create_directories(dir);
  return (dir / name).string();
}

int png_colour_count(const std::string& png_path) {
  const std::string command = "identify -format '%k' '" + png_path + "' 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return 0;
  std::array<char, 64> buffer{};
  std::string out;
  while (fgets(buffer.data(), buffer.size(), pipe)) out += buffer.data();
  pclose(pipe);
  try {
    return std::stoi(out);
  } catch (...) {
    return 0;
  }
}

}  // namespace tovane::kit

namespace tovane::kit {

std::string command_output(const std::string& command) {
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return {};
  std::array<char, 256> buffer{};
  std::string out;
  while (fgets(buffer.data(), buffer.size(), pipe)) out += buffer.data();
  pclose(pipe);
  return out;
}

namespace {

// Geometry and decorations of one window.
x_window describe_window(const std::string& id) {
  x_window w;
  w.id = id;
  const std::string geometry = command_output("xdotool getwindowgeometry " + w.id + " 2>/dev/null");
  const auto at = geometry.find("Geometry: ");
  if (at != std::string::npos) std::sscanf(geometry.c_str() + at, "Geometry: %dx%d", &w.width, &w.height);
  // _MOTIF_WM_HINTS = flags, functions, decorations, ...: bit 2 of flags says decorations are given.
  const std::string hints = command_output("xprop -id " + w.id + " _MOTIF_WM_HINTS 2>/dev/null");
  unsigned flags = 0, functions = 0, decorations = 1;
  const auto eq = hints.find("= ");
  if (eq != std::string::npos &&
      std::sscanf(hints.c_str() + eq, "= 0x%x, 0x%x, 0x%x", &flags, &functions, &decorations) == 3 && (flags & 2))
    w.decorated = decorations != 0;
  return w;
}

// Polls an xdotool search until it names a window or the deadline passes.
std::optional<x_window> search_window(const std::string& search, int timeout_ms) {
  for (int waited = 0; waited <= timeout_ms; waited += 200) {
    const std::string ids = command_output("xdotool search " + search + " 2>/dev/null");
    if (!ids.empty()) return describe_window(ids.substr(0, ids.find('\n')));
    usleep(200 * 1000);
  }
  return std::nullopt;
}

}  // namespace

std::optional<x_window> find_window(const std::string& title, int timeout_ms) {
  return search_window("--onlyvisible --name '^" + title + "$'", timeout_ms);
}

std::optional<x_window> find_window_of(int pid, const std::string& title, int timeout_ms) {
  return search_window("--all --onlyvisible --pid " + std::to_string(pid) + " --name '^" + title + "$'", timeout_ms);
}

}  // namespace tovane::kit
