/*
 * Answers two daemon commands: one takes a snapshot from a network probe, the child record and a
 * search for the executable, changing nothing; the other hands over to ensure_ollama_running and
 * turns its outcome into null or an error.
 */
#include "ollama/ollama_commands.hpp"

#include "ollama/ollama_daemon.hpp"
#include "ollama/ollama_locate.hpp"
#include "ollama/ollama_probe.hpp"
#include "ollama/ollama_runtime.hpp"
#include "platform/process.hpp"

namespace tovane::ollama {

boost::asio::awaitable<framework::command_result> ollama_status(framework::app& app) {
  const bool running = co_await ollama_answers(app);
  // A recorded child that has since died still counts, so managed can be true while running is
  // false.
  const bool managed = ollama_child_held(app);
  const auto exe = find_ollama(app);
  json::value status = json::value::object();
  status["installed"] = exe.has_value();
  status["running"] = running;
  status["managed"] = managed;
  status["supported"] = true;
  status["os_version"] = "";
  status["path"] = exe ? json::value(platform::decode_output(exe->string())) : json::value(nullptr);
  co_return status;
}

boost::asio::awaitable<framework::command_result> ollama_start(framework::app& app) {
  co_return framework::null_or_error(co_await ensure_ollama_running(app));
}

}  // namespace tovane::ollama
