#pragma once
// Runs blocking work (process waits, file hashing, unpacking) on the app's blocking pool and
// resumes the awaiting coroutine on its own executor, so no async worker is ever held.

#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "framework/app.hpp"

namespace tovane::ollama {

// Calls fn() on the blocking pool and gives its result; an exception from fn is rethrown here.
// fn is taken by reference; pass a named function object (g++ 12 mishandles closure temporaries
// inside co_await expressions).
template <class F>
boost::asio::awaitable<std::invoke_result_t<F&>> on_blocking_pool(framework::app& app, F&& fn) {
  using R = std::invoke_result_t<F&>;
  using holder = std::conditional_t<std::is_void_v<R>, bool, std::optional<R>>;
  holder out{};
  std::exception_ptr failure;
  auto pool = app.blocking_executor();
  co_await boost::asio::async_initiate<decltype(boost::asio::use_awaitable), void()>(
      [&](auto handler) {
        boost::asio::post(pool, [&, handler = std::move(handler)]() mutable {
          try {
            if constexpr (std::is_void_v<R>) {
              fn();
            } else {
              out.emplace(fn());
            }
          } catch (...) {
            failure = std::current_exception();
          }
          // Back to the coroutine's own executor.
          boost::asio::post(std::move(handler));
        });
      },
      boost::asio::use_awaitable);
  if (failure) std::rethrow_exception(failure);
  if constexpr (!std::is_void_v<R>) co_return std::move(*out);
}

}  // namespace tovane::ollama
