#pragma once
// Drives the recording stand-in program from a test: installs it under tool names in a folder
// whose "bin" the test puts first on PATH, scripts its replies and reads back its runs.

#include <filesystem>
#include <string>
#include <vector>

#include "json/value.hpp"

namespace tovane::kit {

// One scripted answer of a stand-in tool.
struct standin_reply {
  int exit_code = 0;
  std::string out;   // written to stdout
  std::string err;   // written to stderr
  int delay_ms = 0;  // waited before answering
  std::string exec;  // when set, run this program (PATH lookup) with the same arguments instead
  // When set, run the tool's simulation: "run" (cmd, powershell, schtasks), or "decline"
  // (powershell: the elevation prompt is declined).
  std::string simulate;
};

class standin {
 public:
  // Uses (and creates) dir for "bin", "scripts" and the run log "runs.jsonl".
  explicit standin(std::filesystem::path dir);
  // Ends every process group that a simulated task run started.
  ~standin();
  standin(const standin&) = delete;
  standin& operator=(const standin&) = delete;

  // Installs the stand-in program in bin_dir() under each name.
  void install(const std::vector<std::string>& tools) const;
  std::filesystem::path bin_dir() const { return dir_ / "bin"; }
  // Where runs are logged when TOVANE_STANDIN_LOG is not set.
  std::filesystem::path log_path() const { return dir_ / "runs.jsonl"; }
  // bin_dir() followed by the current PATH, for the PATH of a child or of the test.
  std::string path_with_bin() const;

  // The tool answers every run with this reply.
  void script(const std::string& tool, const standin_reply& reply) const;
  // The tool answers its runs with these replies in order; the last one repeats.
  void script(const std::string& tool, const std::vector<standin_reply>& replies) const;

  // Every tool answers through its simulation (see standin_reply::simulate).
  void simulate(const std::vector<std::string>& tools) const;
  // The process id of a simulated task's running instance; 0 when it does not run.
  int task_pid(const std::string& task) const;

  // The runs of a tool so far, in order: objects {tool, argv, cwd, env}.
  std::vector<json::value> runs(const std::string& tool) const;

 private:
  std::filesystem::path dir_;
};

}  // namespace tovane::kit
