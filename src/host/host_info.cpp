#include "host/host_info.hpp"

#include <exception>
#include <optional>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "framework/app.hpp"
#include "host/host_probe.hpp"
#include "platform/known_folders.hpp"

namespace tovane::host {
namespace {

// The probe as a task of the blocking pool. A named coroutine with a parameter rather than a
// capturing lambda: the compiler mishandles captured objects of lambda coroutines.
boost::asio::awaitable<HostInfo> probe_on_pool(std::optional<std::filesystem::path> documents) {
  co_return probe_host(documents);
}

}  // namespace

boost::asio::awaitable<framework::command_result> host_info(framework::app& app) {
  HostInfo info;
  auto probe = probe_on_pool(platform::documents_dir());
  try {
    info = co_await boost::asio::co_spawn(app.blocking_executor(), std::move(probe), boost::asio::use_awaitable);
  } catch (const std::exception&) {
    info = HostInfo{};
  }
  co_return to_json(info);
}

}  // namespace tovane::host
