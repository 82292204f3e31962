#pragma once
// Runs one coroutine to its end on an io_context of the test (test helper; the io_context must not be running elsewhere).

#include <optional>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

namespace tovane::kit {

template <class T>
boost::asio::awaitable<std::optional<T>> into_optional(boost::asio::awaitable<T> task) {
  co_return co_await std::move(task);
}

template <class T>
T run_sync(boost::asio::io_context& io, boost::asio::awaitable<T> task) {
  auto done = boost::asio::co_spawn(io, into_optional(std::move(task)), boost::asio::use_future);
  io.restart();
  io.run();
  return *done.get();
}

}  // namespace tovane::kit
