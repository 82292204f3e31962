#pragma once
// Starts the program's long-lived background tasks: a task that ends by an exception leaves the
// line "[tovane] {name} stopped: {error}" instead of vanishing. Any thread.

#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

namespace tovane::framework {

// Runs task on executor (a strand keeps it on that strand) without waiting for it; its end by an
// exception is logged under name ("unknown error" for one that is no std::exception), a normal
// end writes nothing.
void spawn_logged(const boost::asio::any_io_executor& executor, boost::asio::awaitable<void> task, std::string name);

}  // namespace tovane::framework
