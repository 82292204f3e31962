#pragma once
// The command host_info.

#include <boost/asio/awaitable.hpp>

#include "framework/command_result.hpp"

namespace tovane::framework {
class app;
}

namespace tovane::host {

// The HostInfo object: the Documents folder, then the PowerShell probe on the blocking pool. Never
// fails; what cannot be found is null, and all five are null when the probe itself fails. Async task.
boost::asio::awaitable<framework::command_result> host_info(framework::app& app);

}  // namespace tovane::host
