/*
 * Launches a coroutine detached from its caller and logs an exception that escapes it.
 */
#include "framework/spawn_logged.hpp"

#include <exception>
#include <utility>

#include <boost/asio/co_spawn.hpp>

#include "base/log.hpp"

namespace tovane::framework {

void spawn_logged(const boost::asio::any_io_executor& executor, boost::asio::awaitable<void> task, std::string name) {
  // The handler owns the name, because the task can outlive this call.
  boost::asio::co_spawn(executor, std::move(task), [name = std::move(name)](const std::exception_ptr& error) {
    if (error) log_task_stopped(name, error);
  });
}

}  // namespace tovane::framework
