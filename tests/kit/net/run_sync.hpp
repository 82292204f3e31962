#pragma once
// The one way a test runs a coroutine to its end and takes its result on the test's thread.

#include <chrono>
#include <future>
#include <optional>
#include <stdexcept>
#include <type_traits>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

namespace tovane::kit {

// co_spawn's future needs a default-constructible value; results are carried in an optional.
template <class T>
boost::asio::awaitable<std::optional<T>> into_optional(boost::asio::awaitable<T> task) {
  co_return co_await std::move(task);
}

// Runs the coroutine on an io_context of the test, which must not be running elsewhere.
template <class T>
T run_sync(boost::asio::io_context& io, boost::asio::awaitable<T> task) {
  auto done = boost::asio::co_spawn(io, into_optional(std::move(task)), boost::asio::use_future);
  io.restart();
  io.run();
  return *done.get();
}

// Runs the coroutine on an executor that other threads run (a test_app's) and waits for it;
// throws std::runtime_error when it has not ended within the deadline.
template <class T>
T run_sync(const boost::asio::any_io_executor& executor, boost::asio::awaitable<T> task,
           std::chrono::milliseconds deadline = std::chrono::minutes(5)) {
  if constexpr (std::is_void_v<T>) {
    auto done = boost::asio::co_spawn(executor, std::move(task), boost::asio::use_future);
    if (done.wait_for(deadline) != std::future_status::ready) throw std::runtime_error("coroutine did not end in time");
    done.get();
  } else {
    auto done = boost::asio::co_spawn(executor, into_optional(std::move(task)), boost::asio::use_future);
    if (done.wait_for(deadline) != std::future_status::ready) throw std::runtime_error("coroutine did not end in time");
    return *done.get();
  }
}

}  // namespace tovane::kit
