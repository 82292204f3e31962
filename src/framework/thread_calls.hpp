#pragma once
// Awaiting without holding an async worker: a call on another thread of the app (blocking work
// such as process waits, file hashing, unpacking and file saves on the blocking pool; calls that
// belong to the main thread, such as the system opener, there), or a nominal wait on the app's clock.

#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "framework/app.hpp"

namespace tovane::framework {
namespace detail {

// Calls fn() through post(task) and resumes the coroutine on its own executor with the result;
// an exception from fn is rethrown in the coroutine.
template <class F, class Post>
boost::asio::awaitable<std::invoke_result_t<F&>> call_elsewhere(F& fn, Post post) {
  using R = std::invoke_result_t<F&>;
  using holder = std::conditional_t<std::is_void_v<R>, bool, std::optional<R>>;
  holder out{};
  std::exception_ptr failure;
  co_await boost::asio::async_initiate<decltype(boost::asio::use_awaitable), void()>(
      [&](auto handler) {
        post([&, handler = std::move(handler)]() mutable {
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

}  // namespace detail

// Calls fn() on the blocking pool and gives its result; an exception from fn is rethrown here.
// fn is taken by reference; pass a named function object (g++ 12 mishandles closure temporaries
// inside co_await expressions).
template <class F>
boost::asio::awaitable<std::invoke_result_t<F&>> on_blocking_pool(app& app, F&& fn) {
  auto pool = app.blocking_executor();
  co_return co_await detail::call_elsewhere(fn, [pool](auto task) { boost::asio::post(pool, std::move(task)); });
}

// Calls fn() on the main thread and gives its result, the same way.
template <class F>
boost::asio::awaitable<std::invoke_result_t<F&>> on_main_thread(app& app, F&& fn) {
  co_return co_await detail::call_elsewhere(fn, [&app](auto task) {
    // post_main takes a copyable function: the one-shot task is held by a shared owner.
    auto shared = std::make_shared<decltype(task)>(std::move(task));
    app.post_main([shared] { (*shared)(); });
  });
}

// Waits a nominal duration, as the app's clock makes it last, on the awaiting coroutine's executor.
inline boost::asio::awaitable<void> sleep_for(app& app, tovane::clock::duration nominal) {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, app.clock().real(nominal));
  co_await timer.async_wait(boost::asio::use_awaitable);
}

}  // namespace tovane::framework
