/*
 * Runs a coroutine on the test app's executor, lets it sleep on the app's clock, and then checks
 * the recorded event and the shared state from the test body.
 */
#include "app/test_app.hpp"

#include <gtest/gtest.h>

#include <atomic>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "common/wait_for.hpp"

namespace tovane {
namespace {

struct counter_state {
  std::atomic<int> hits{0};
};

TEST(TestApp, RunsCoroutinesWithFastClockAndRecordsEvents) {
  kit::test_app app(1e6);
  auto& st = app.add_state<counter_state>();
  framework::app& handle = app;
  boost::asio::co_spawn(
      handle.executor(),
      [&handle]() -> boost::asio::awaitable<void> {
        boost::asio::steady_timer t(co_await boost::asio::this_coro::executor);
        // real() has to turn four hours into a wait that ends within the ten seconds allowed
        // below.
        t.expires_after(handle.clock().real(std::chrono::hours(4)));
        co_await t.async_wait(boost::asio::use_awaitable);
        // The event goes out before the counter rises, so waiting for hits also covers the payload
        // read afterwards.
        handle.emit("tovane://test", {{"n", 1}});
        handle.state<counter_state>().hits++;
      },
      boost::asio::detached);
  ASSERT_TRUE(kit::wait_for([&] { return st.hits == 1; }, std::chrono::seconds(10)));
  EXPECT_EQ(app.payloads("tovane://test").at(0)["n"], 1);
  EXPECT_EQ(handle.try_state<int>(), nullptr);
}

}  // namespace
}  // namespace tovane
