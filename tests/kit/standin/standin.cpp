#include "standin/standin.hpp"

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>

#include "home/temp_home.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"

namespace tovane::kit {

namespace fs = std::filesystem;

standin::standin(fs::path dir) : dir_(std::move(dir)) {
  fs::create_directories(dir_ / "bin");
  fs::create_directories(dir_ / "scripts");
}

void standin::install(const std::vector<std::string>& tools) const {
  for (const auto& tool : tools) {
    const fs::path target = bin_dir() / tool;
    std::error_code ec;
    // Creating a hard link fails when the name exists, so an earlier install is removed first.
    fs::remove(target, ec);
    // A hard link (or a copy) keeps the tool's own name visible to the program as its path.
    fs::create_hard_link(TOVANE_STANDIN_PROGRAM, target, ec);
    if (ec) fs::copy_file(TOVANE_STANDIN_PROGRAM, target, fs::copy_options::overwrite_existing);
  }
}

standin::~standin() {
  std::istringstream started(read_text(dir_ / "started-tasks"));
  for (long pid = 0; started >> pid;) {
    // A negative pid addresses the whole process group. Values up to 1 are skipped because -1
    // would signal every process the user may reach.
    if (pid > 1) ::kill(static_cast<pid_t>(-pid), SIGKILL);
  }
}

void standin::simulate(const std::vector<std::string>& tools) const {
  for (const auto& tool : tools) {
    standin_reply reply;
    reply.simulate = "run";
    script(tool, reply);
  }
}

int standin::task_pid(const std::string& task) const {
  auto table = json::parse_strict(read_text(dir_ / "tasks.json"));
  if (!table || !table->is_object() || !table->contains(task)) return 0;
  const int pid = (*table)[task].value("pid", 0);
  // The table can still name a task that ended by itself, so the process is probed too.
  return pid > 0 && ::kill(pid, 0) == 0 ? pid : 0;
}

std::string standin::path_with_bin() const {
  const char* path = std::getenv("PATH");
  return bin_dir().string() + ":" + (path != nullptr ? path : "/usr/bin:/bin");
}

void standin::script(const std::string& tool, const standin_reply& reply) const {
  script(tool, std::vector<standin_reply>{reply});
}

void standin::script(const std::string& tool, const std::vector<standin_reply>& replies) const {
  json::value list = json::value::array();
  for (const auto& r : replies) {
    json::value reply = json::value::object();
    reply["exit_code"] = r.exit_code;
    reply["stdout"] = r.out;
    reply["stderr"] = r.err;
    reply["delay_ms"] = r.delay_ms;
    if (!r.exec.empty()) reply["exec"] = r.exec;
    if (!r.simulate.empty()) reply["simulate"] = r.simulate;
    list.push_back(std::move(reply));
  }
  write_text(dir_ / "scripts" / (tool + ".json"), json::write_compact(list));
  std::error_code ec;
  // Drops the tool's position in its old script, so the new replies start at the first one.
  fs::remove(dir_ / "scripts" / (tool + ".next"), ec);
}

std::vector<json::value> standin::runs(const std::string& tool) const {
  std::vector<json::value> out;
  std::istringstream lines(read_text(log_path()));
  for (std::string line; std::getline(lines, line);) {
    auto run = json::parse_strict(line);
    // Lines that do not parse as an object are skipped.
    if (run && run->is_object() && run->value("tool", "") == tool) out.push_back(std::move(*run));
  }
  return out;
}

}  // namespace tovane::kit
