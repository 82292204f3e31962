/*
 * Checks that on_main_thread runs a function on the main thread, then brings its result or
 * exception back to the awaiting coroutine, which continues off the main thread. The main thread's
 * id is fetched first through a plain post, independent of the call under test.
 */
#include "framework/thread_calls.hpp"

#include <gtest/gtest.h>

#include <future>
#include <stdexcept>
#include <string>
#include <thread>

#include "app/test_app.hpp"
#include "net/run_sync.hpp"

namespace tovane::framework {
namespace {

// The thread a call ran on, and the thread the coroutine was back on afterwards.
struct threads_seen {
  std::thread::id call;
  std::thread::id before;
  std::thread::id after;
};

boost::asio::awaitable<threads_seen> run_on_main(app& a) {
  threads_seen seen;
  seen.before = std::this_thread::get_id();
  const auto where = [] { return std::this_thread::get_id(); };
  seen.call = co_await on_main_thread(a, where);
  seen.after = std::this_thread::get_id();
  co_return seen;
}

// Blocks its thread until the main thread has run the posted function, so it must not run on the
// main thread itself. The wait also keeps the promise alive while the function uses it.
boost::asio::awaitable<std::thread::id> main_thread_id(app& a) {
  std::promise<std::thread::id> id;
  a.post_main([&id] { id.set_value(std::this_thread::get_id()); });
  co_return id.get_future().get();
}

boost::asio::awaitable<std::string> failing_call(app& a) {
  // The declared int makes this a call with a result, although it only throws.
  const auto fail = []() -> int { throw std::runtime_error("kapot"); };
  try {
    co_await on_main_thread(a, fail);
  } catch (const std::runtime_error& e) {
    co_return e.what();
  }
  co_return "no exception";
}

TEST(thread_calls, a_main_thread_call_runs_there_and_the_coroutine_resumes_on_its_runtime) {
  kit::test_app a;
  const auto main = kit::run_sync(a.blocking_executor(), main_thread_id(a));
  const auto seen = kit::run_sync(a.executor(), run_on_main(a));
  EXPECT_EQ(seen.call, main);
  EXPECT_NE(seen.before, main);
  EXPECT_NE(seen.after, main);
  EXPECT_EQ(kit::run_sync(a.executor(), failing_call(a)), "kapot");
}

}  // namespace
}  // namespace tovane::framework
