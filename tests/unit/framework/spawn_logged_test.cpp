/*
 * Checks that a coroutine started through spawn_logged reports its failure as one line on stderr
 * and prints nothing when it ends normally. Each task runs on an io_context driven by the test's
 * own thread, with stderr captured around the run.
 */
#include "framework/spawn_logged.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace tovane {
namespace {

namespace asio = boost::asio;

asio::awaitable<void> finishes(bool& ran) {
  // Posting suspends the task once, so that its end comes from a later handler of the context.
  co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
  ran = true;
}

asio::awaitable<void> throws_runtime_error() {
  co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
  throw std::runtime_error("connection table full");
}

asio::awaitable<void> throws_a_number() {
  co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
  // An int has no what() text, so the expected line says unknown error.
  throw 42;
}

TEST(SpawnLogged, ATaskThatEndsByAnExceptionLeavesOneLineAndANormalEndNone) {
  struct row {
    std::string name;
    asio::awaitable<void> (*task)();
    std::string line;
  };
  const std::vector<row> rows = {
      {"update check", throws_runtime_error, "[tovane] update check stopped: connection table full\n"},
      {"team server monitor", throws_a_number, "[tovane] team server monitor stopped: unknown error\n"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    asio::io_context io;
    testing::internal::CaptureStderr();
    framework::spawn_logged(io.get_executor(), r.task(), r.name);
    // Returns once no work is left, so the line must be written by then; an exception that escaped
    // the task would surface here.
    io.run();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), r.line);
  }

  asio::io_context io;
  bool ran = false;
  testing::internal::CaptureStderr();
  // This run also covers a strand as the executor.
  framework::spawn_logged(asio::make_strand(io), finishes(ran), "local window watcher");
  io.run();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_TRUE(ran);
}

}  // namespace
}  // namespace tovane
