/*
 * Answers the machine's facts as one JSON object, running the slow query off the calling
 * coroutine's thread.
 */
#include "host/host_info.hpp"

#include <exception>
#include <optional>
#include <utility>

#include "framework/thread_calls.hpp"
#include "host/host_probe.hpp"
#include "platform/known_folders.hpp"

namespace tovane::host {

boost::asio::awaitable<framework::command_result> host_info(framework::app& app) {
  HostInfo info;
  // The folder is looked up here, as the closure is built, not on the pool thread.
  auto probe = [documents = platform::documents_dir()] { return probe_host(documents); };
  try {
    info = co_await framework::on_blocking_pool(app, probe);
  } catch (const std::exception&) {
    info = HostInfo{};
  }
  co_return to_json(info);
}

}  // namespace tovane::host
