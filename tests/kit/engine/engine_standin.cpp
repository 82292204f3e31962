// The stand-in engine: records how it was started, writes to both output streams, and serves the
// fake engine on TOVANE_PORT until it is killed (the fake engine dies with it).
//
//   TOVANE_ENGINE_STANDIN_LOG   file that gets one JSON line per run: argv, env, cwd, pid, open fds
//   TOVANE_ENGINE_STANDIN_EXIT  when set, exit with this code right after recording
//   TOVANE_PORT                 when set, run `node server.mjs --port PORT` as a child and wait

#include <dirent.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

extern char** environ;

namespace {

nlohmann::json open_fds() {
  nlohmann::json fds = nlohmann::json::array();
  DIR* dir = ::opendir("/proc/self/fd");
  if (dir == nullptr) return fds;
  const int own = ::dirfd(dir);
  while (const dirent* e = ::readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    const int fd = std::atoi(e->d_name);
    if (fd != own) fds.push_back(fd);
  }
  ::closedir(dir);
  return fds;
}

void record(int argc, char** argv) {
  const char* log = std::getenv("TOVANE_ENGINE_STANDIN_LOG");
  if (log == nullptr || *log == '\0') return;
  nlohmann::json run;
  run["fds"] = open_fds();  // before this program opens anything of its own
  run["argv"] = nlohmann::json::array();
  for (int i = 0; i < argc; ++i) run["argv"].push_back(argv[i]);
  run["env"] = nlohmann::json::object();
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry(*e);
    const auto eq = entry.find('=');
    run["env"][entry.substr(0, eq)] = eq == std::string::npos ? "" : entry.substr(eq + 1);
  }
  std::error_code ec;
  run["cwd"] = std::filesystem::current_path(ec).string();
  run["pid"] = ::getpid();
  std::ofstream(log, std::ios::app) << run.dump() << '\n';
}

}  // namespace

int main(int argc, char** argv) {
  record(argc, argv);
  std::fputs("engine stand-in: standard output\n", stdout);
  std::fflush(stdout);
  std::fputs("engine stand-in: standard error\n", stderr);
  std::fflush(stderr);

  if (const char* code = std::getenv("TOVANE_ENGINE_STANDIN_EXIT")) return std::atoi(code);
  const char* port = std::getenv("TOVANE_PORT");
  if (port == nullptr || *port == '\0') return 0;

  const pid_t self = ::getpid();
  const pid_t server = ::fork();
  if (server < 0) return 70;
  if (server == 0) {
    // The fake engine must not outlive the stand-in when that is killed.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != self) ::_exit(0);
    const std::string script = TOVANE_FAKE_ENGINE_SCRIPT;
    ::execl(TOVANE_NODE_EXECUTABLE, "node", script.c_str(), "--port", port, static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  while (::waitpid(server, &status, 0) < 0) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}
