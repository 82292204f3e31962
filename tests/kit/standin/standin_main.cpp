// The recording stand-in for tools this machine lacks. Installed under a tool's name in a
// stand-in folder's "bin", it appends one JSON line per run (tool, argv, cwd, environment) to
// $TOVANE_STANDIN_LOG (else the folder's "runs.jsonl"), then answers with the next scripted
// reply from "scripts/{tool}.json": delay_ms, then stdout, stderr and exit_code, or exec to run a
// real program with the same arguments. Without a script it exits 0 silently. A reply with
// "simulate" runs the tool's simulation instead (simulations.hpp).

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "json/reader.hpp"
#include "json/writer.hpp"
#include "platform/file_io.hpp"
#include "standin/simulations.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using tovane::json::value;

fs::path own_path() {
  std::error_code ec;
  auto self = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path("tovane_standin") : self;
}

void append_run(const fs::path& log, const std::string& tool, int argc, char** argv) {
  value run = value::object();
  run["tool"] = tool;
  run["argv"] = value::array();
  for (int i = 0; i < argc; ++i) run["argv"].push_back(argv[i]);
  std::error_code ec;
  run["cwd"] = fs::current_path(ec).string();
  std::vector<std::pair<std::string, std::string>> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry(*e);
    const auto eq = entry.find('=');
    if (eq != std::string::npos) env.emplace_back(entry.substr(0, eq), entry.substr(eq + 1));
  }
  std::sort(env.begin(), env.end());
  run["env"] = value::object();
  for (const auto& [name, val] : env) run["env"][name] = val;
  const std::string line = tovane::json::write_compact(run) + "\n";
  const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  ::flock(fd, LOCK_EX);
  (void)tovane::platform::write_all(fd, line);
  ::close(fd);
}

// The reply for this run: the script's replies are answered in order, the last one repeating.
value next_reply(const fs::path& scripts, const std::string& tool) {
  const fs::path script = scripts / (tool + ".json");
  const int fd = ::open((scripts / (tool + ".next")).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return value::object();
  ::flock(fd, LOCK_EX);
  auto text = tovane::platform::read_file(script);
  value replies = value::array();
  if (text) {
    if (auto parsed = tovane::json::parse_strict(*text))
      replies = parsed->is_array() ? *parsed : value::array({*parsed});
  }
  char buffer[32] = {};
  const ssize_t n = ::pread(fd, buffer, sizeof buffer - 1, 0);
  const std::size_t index = n > 0 ? std::strtoul(buffer, nullptr, 10) : 0;
  const std::string next = std::to_string(index + 1);
  (void)::ftruncate(fd, 0);
  (void)::pwrite(fd, next.data(), next.size(), 0);
  ::close(fd);
  if (replies.empty()) return value::object();
  return replies[std::min(index, replies.size() - 1)];
}

}  // namespace

int main(int argc, char** argv) {
  const fs::path self = own_path();
  const std::string tool = self.filename().string();
  const fs::path root = self.parent_path().parent_path();
  const char* log_env = std::getenv("TOVANE_STANDIN_LOG");
  append_run(log_env != nullptr && *log_env != '\0' ? fs::path(log_env) : root / "runs.jsonl", tool, argc, argv);

  const value reply = next_reply(root / "scripts", tool);
  if (reply.contains("delay_ms") && reply["delay_ms"].is_number()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(reply["delay_ms"].get<long>()));
  }
  if (reply.contains("simulate") && reply["simulate"].is_string()) {
    return tovane::kit::sim::simulate(tool, reply["simulate"].get<std::string>(), self.parent_path(),
                                      std::vector<std::string>(argv + 1, argv + argc));
  }
  if (reply.contains("exec") && reply["exec"].is_string()) {
    const std::string program = reply["exec"].get<std::string>();
    std::vector<char*> args{const_cast<char*>(program.c_str())};
    for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
    args.push_back(nullptr);
    ::execvp(program.c_str(), args.data());
    return 127;
  }
  if (reply.contains("stdout") && reply["stdout"].is_string()) {
    (void)tovane::platform::write_all(STDOUT_FILENO, reply["stdout"].get<std::string>());
  }
  if (reply.contains("stderr") && reply["stderr"].is_string()) {
    (void)tovane::platform::write_all(STDERR_FILENO, reply["stderr"].get<std::string>());
  }
  return reply.contains("exit_code") && reply["exit_code"].is_number_integer() ? reply["exit_code"].get<int>() : 0;
}
