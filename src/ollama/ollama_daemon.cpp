#include "ollama/ollama_daemon.hpp"

#include <chrono>
#include <string>

#include "base/log.hpp"
#include "framework/thread_calls.hpp"
#include "ollama/ollama_locate.hpp"
#include "ollama/ollama_probe.hpp"
#include "ollama/ollama_runtime.hpp"
#include "ollama/ollama_version.hpp"
#include "base/text.hpp"
#include "base/utf8.hpp"
#include "platform/file_io.hpp"
#include "platform/process.hpp"

namespace tovane::ollama {

namespace {

constexpr int stop_probes = 12;
constexpr int start_probes = 15;
constexpr std::chrono::milliseconds probe_pause{500};
constexpr const char* image_names[] = {"ollama app.exe", "ollama.exe"};

// The managed copy's recorded version, trimmed; none when missing, unreadable, not UTF-8 or blank.
std::optional<std::string> managed_version(framework::app& app) {
  const auto home = managed_ollama_home(app);
  if (!home) return std::nullopt;
  const auto text = platform::read_file(*home / "version.txt");
  if (!text || !utf8::is_valid(*text)) return std::nullopt;
  const auto trimmed = trim_unicode_space(*text);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

// Starts the daemon under the record's lock, so overlapping calls create at most one process.
// Gives true when it started one now, false when one was already recorded, else the spawn error.
result<bool> start_recorded_daemon(framework::app& app, const std::filesystem::path& exe) {
  auto record = app.state<OllamaRuntime>().child.lock();
  if (*record) return false;
  platform::spawn_options options;
  options.program = exe;
  options.args = {"serve"};
  options.log_file = "/dev/null";
  auto child = platform::spawn(options);
  if (!child) return fail("ollama serve failed: " + child.error());
  record->emplace(std::move(*child));
  return true;
}

}  // namespace

boost::asio::awaitable<bool> running_ollama_is_older(framework::app& app) {
  const auto managed = managed_version(app);
  if (!managed) co_return false;
  const auto running = co_await running_ollama_version(app);
  if (!running) co_return false;
  co_return version_is_older(version_parts(*running), version_parts(*managed));
}

boost::asio::awaitable<void> stop_running_ollama(framework::app& app) {
  for (const char* image : image_names) {
    platform::spawn_options options;
    options.program = "taskkill";
    options.args = {"/IM", image, "/F"};
    // The tool's outcome is ignored: only the probes below decide.
    const auto end_image = [&options] { (void)platform::run_captured(options, std::nullopt); };
    co_await framework::on_blocking_pool(app, end_image);
  }
  for (int i = 0; i < stop_probes; ++i) {
    if (!co_await ollama_answers(app)) break;
    co_await framework::sleep_for(app, probe_pause);
  }
}

boost::asio::awaitable<result<void>> ensure_ollama_running(framework::app& app) {
  if (co_await ollama_answers(app)) {
    if (ollama_child_held(app)) co_return ok();
    if (!co_await running_ollama_is_older(app)) co_return ok();
    co_await stop_running_ollama(app);
    if (co_await ollama_answers(app)) co_return fail("an older Ollama is running and could not be stopped");
  }
  const auto exe = find_ollama(app);
  if (!exe) co_return fail("ollama not installed");
  auto started = start_recorded_daemon(app, *exe);
  if (!started) co_return fail(started.error());
  if (!*started) co_return ok();  // a daemon this app started earlier is recorded: nothing to wait for
  for (int i = 0; i < start_probes; ++i) {
    if (co_await ollama_answers(app)) co_return ok();
    co_await framework::sleep_for(app, probe_pause);
  }
  co_return fail("ollama serve started but daemon did not answer in time");
}

boost::asio::awaitable<void> auto_start_ollama(framework::app& app) {
  auto started = co_await ensure_ollama_running(app);
  if (!started) log_line("ollama auto-start skipped: " + started.error());
}

}  // namespace tovane::ollama
