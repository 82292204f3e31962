#include "xvfb/xvfb.hpp"

#include "base/result.hpp"
#include "common/wait_for.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include <X11/Xlib.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tovane::kit {

namespace {

using namespace std::chrono_literals;

// A start can fail on a loaded machine (too slow for the deadline, or the server ends at once); each
// new attempt lets Xvfb pick a free display again.
constexpr int start_attempts = 3;
constexpr auto start_deadline = 20s;

struct running_server {
  pid_t pid = 0;
  std::string display;
};

// Whether a client can open the display: the server answers, not just a number on the pipe.
bool accepts_clients(const std::string& display) {
  Display* d = XOpenDisplay(display.c_str());
  if (d == nullptr) return false;
  XCloseDisplay(d);
  return true;
}

// Why a child that has ended did so.
std::string end_of(int status) {
  if (WIFEXITED(status) && WEXITSTATUS(status) == 127) return "Xvfb is not installed (or cannot be run)";
  if (WIFEXITED(status)) return "Xvfb exited with status " + std::to_string(WEXITSTATUS(status));
  return "Xvfb ended by signal " + std::to_string(WTERMSIG(status));
}

// One start of Xvfb on a display of its choosing, ready once a client can open that display within
// the deadline; a failed start is stopped and reaped.
result<running_server> start_once() {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return fail("pipe: " + std::string(std::strerror(errno)));
  const pid_t pid = fork();
  if (pid < 0) {
    close(fds[0]);
    close(fds[1]);
    return fail("fork: " + std::string(std::strerror(errno)));
  }
  if (pid == 0) {
    fcntl(fds[1], F_SETFD, 0);  // the one descriptor Xvfb keeps: it writes the display number there
    const std::string fd = std::to_string(fds[1]);
    const int devnull = open("/dev/null", O_RDWR);
    dup2(devnull, STDOUT_FILENO);
    dup2(devnull, STDERR_FILENO);
    execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1920x1080x24", "-nolisten", "tcp", "-noreset",
           static_cast<char*>(nullptr));
    _exit(127);
  }
  close(fds[1]);
  const auto deadline = std::chrono::steady_clock::now() + start_deadline;
  const auto left_ms = [&] {
    return static_cast<int>(std::max<std::chrono::milliseconds::rep>(
        0, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count()));
  };
  // Xvfb writes the number once it listens; the pipe ends early when it exits.
  std::string number;
  pollfd p{fds[0], POLLIN, 0};
  char c = 0;
  while (poll(&p, 1, left_ms()) > 0 && read(fds[0], &c, 1) == 1 && c != '\n') number += c;
  close(fds[0]);

  int status = 0;
  bool ended = false;
  const auto has_ended = [&] {
    if (!ended && waitpid(pid, &status, WNOHANG) == pid) ended = true;
    return ended;
  };
  const std::string display = ":" + number;
  std::string why;
  if (number.empty())
    why = "no display number within " + std::to_string(start_deadline.count()) + " s";
  else if (!wait_for([&] { return has_ended() || accepts_clients(display); }, std::chrono::milliseconds(left_ms())) ||
           has_ended())
    why = "display " + display + " accepted no client within " + std::to_string(start_deadline.count()) + " s";
  if (why.empty()) return running_server{pid, display};
  if (!has_ended()) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
  if (!WIFSIGNALED(status) || WTERMSIG(status) != SIGKILL) why = end_of(status);
  return fail(why);
}

}  // namespace

std::unique_ptr<xvfb> xvfb::start() {
  for (int attempt = 1; attempt <= start_attempts; ++attempt) {
    auto server = start_once();
    if (!server) {
      std::fprintf(stderr, "[kit] Xvfb start %d of %d failed: %s\n", attempt, start_attempts, server.error().c_str());
      continue;
    }
    const char* old = std::getenv("DISPLAY");
    std::optional<std::string> old_display = old ? std::optional<std::string>(old) : std::nullopt;
    setenv("DISPLAY", server->display.c_str(), 1);
    return std::unique_ptr<xvfb>(new xvfb(server->pid, server->display, std::move(old_display)));
  }
  return nullptr;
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
