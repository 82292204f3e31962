#pragma once
// Runs a Windows tool of the server commands hidden: found in the program's own folder, the system
// folders or PATH (never the current folder), its output drained and dropped, only "ended with 0"
// kept.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "framework/app.hpp"

namespace tovane::service {

// A tool by its bare name and its arguments, each passed as one argument.
struct hidden_command {
  std::string program;
  std::vector<std::string> args;
};

// Where a tool is looked for, in this order: own_dir, {system_root}/System32, {system_root}, then
// each absolute folder of path (empty and relative entries are skipped).
struct tool_search {
  std::optional<std::filesystem::path> own_dir;
  std::optional<std::string> system_root;
  std::string path;

  // The program's folder, SystemRoot and PATH of this process.
  static tool_search from_environment();
};

// The first executable file named exactly `name` in the search order, or nothing.
std::optional<std::filesystem::path> find_hidden_tool(std::string_view name, const tool_search& where);

// Runs the tool to its end on the calling thread; true only when it started and ended with 0.
// Nothing it writes and no start error leaves this call. Blocking, no time limit.
bool run_hidden_blocking(const hidden_command& command, const tool_search& where);

// The same on the app's blocking pool, with the search of this process's environment.
boost::asio::awaitable<bool> run_hidden(framework::app& app, hidden_command command);

}  // namespace tovane::service
