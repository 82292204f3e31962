/*
 * Finds a tool by its bare name in a list of absolute folders, runs it to its end and reduces the
 * outcome to one bool. run_hidden moves this to the blocking pool, where the environment is read
 * anew for each run before find_hidden_tool picks the program. A tool that is not found, does not
 * start or ends with another code than 0 looks the same to the caller.
 */
#include "service/hidden_runner.hpp"

#include <cstdlib>
#include <system_error>

#include <unistd.h>

#include "framework/thread_calls.hpp"
#include "platform/process.hpp"
#include "platform/tool_lookup.hpp"

namespace tovane::service {
namespace {

namespace fs = std::filesystem;

bool is_executable_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec) && ::access(p.c_str(), X_OK) == 0;
}

}  // namespace

tool_search tool_search::from_environment() {
  tool_search where;
  where.own_dir = platform::executable_dir();
  // An empty SystemRoot stays unset, as it would only yield the relative folder "System32". The
  // value is copied because the view points into the environment.
  if (const auto root = platform::system_root(); root && !root->empty()) where.system_root = std::string(*root);
  const char* path = std::getenv("PATH");
  where.path = path != nullptr ? path : "";
  return where;
}

std::optional<fs::path> find_hidden_tool(std::string_view name, const tool_search& where) {
  // Joining paths with "/" lets an absolute name replace the folder, and "../x" would step out of
  // it, so a name with '/' is refused.
  if (name.empty() || name.find('/') != std::string_view::npos) return std::nullopt;
  std::vector<fs::path> folders;
  if (where.own_dir) folders.push_back(*where.own_dir);
  if (where.system_root) {
    folders.push_back(fs::path(*where.system_root) / "System32");
    folders.push_back(fs::path(*where.system_root));
  }
  std::string_view rest = where.path;
  while (!rest.empty()) {
    const auto colon = rest.find(':');
    const std::string_view folder = rest.substr(0, colon);
    // An empty or relative entry would name the current folder, which is never searched.
    if (!folder.empty() && folder.front() == '/') folders.emplace_back(folder);
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  for (const auto& folder : folders) {
    // PATH entries were tested above; this catches a relative own_dir or system_root.
    if (!folder.is_absolute()) continue;
    fs::path candidate = folder / fs::path(name);
    if (is_executable_file(candidate)) return candidate;
  }
  return std::nullopt;
}

bool run_hidden_blocking(const hidden_command& command, const tool_search& where) {
  const auto program = find_hidden_tool(command.program, where);
  if (!program) return false;
  platform::spawn_options options;
  // A full path, so the spawn makes no PATH search of its own.
  options.program = *program;
  options.args = command.args;
  auto outcome = platform::run_captured(std::move(options));
  return outcome && outcome->exit_code == 0;
}

boost::asio::awaitable<bool> run_hidden(framework::app& app, hidden_command command) {
  auto run = [&command] { return run_hidden_blocking(command, tool_search::from_environment()); };
  co_return co_await framework::on_blocking_pool(app, run);
}

}  // namespace tovane::service
