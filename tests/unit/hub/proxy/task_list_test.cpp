/*
 * Checks the list that owns the runtime's coroutines: it starts them, cancels them together and
 * waits for their end up to a deadline. Small test coroutines stand for the cases that matter, one
 * waiting on a timer, one blocking its thread and one throwing. Atomic counters and the captured
 * log show whether bodies ran, objects were released and errors reported.
 */
#include "hub/proxy/task_list.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "app/test_app.hpp"

namespace tovane::hub {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

std::chrono::steady_clock::time_point in(std::chrono::milliseconds wait) {
  return std::chrono::steady_clock::now() + wait;
}

// Counts the tasks' objects that are gone.
struct probe {
  explicit probe(std::atomic<int>& gone) : gone(&gone) {}
  // Empties the source, so a probe moved into a coroutine's frame is counted once and not for each
  // move.
  probe(probe&& other) noexcept : gone(std::exchange(other.gone, nullptr)) {}
  ~probe() {
    if (gone) ++*gone;
  }
  std::atomic<int>* gone;
};

// Waits an hour for its timer, or until cancelled; counts the cancelled waits.
asio::awaitable<void> idle_task(probe held, std::atomic<int>& aborted) {
  asio::steady_timer timer(co_await asio::this_coro::executor, 1h);
  // With as_tuple a cancel comes back as an error code instead of an exception, so the next line
  // can count it.
  auto [ec] = co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
  if (ec == asio::error::operation_aborted) ++aborted;
  (void)held;
}

// A gate that holds a task's strand until it opens.
struct gate {
  std::mutex mutex;
  std::condition_variable changed;
  bool entered = false;
  bool open = false;
  // Blocks the thread itself instead of suspending the coroutine, so a cancel can't get through.
  // Both flags stay set, so it doesn't matter which side comes first.
  void pass() {
    std::unique_lock lock(mutex);
    entered = true;
    changed.notify_all();
    changed.wait(lock, [this] { return open; });
  }
  void wait_entered() {
    std::unique_lock lock(mutex);
    changed.wait(lock, [this] { return entered; });
  }
  void release() {
    std::lock_guard lock(mutex);
    open = true;
    changed.notify_all();
  }
};

asio::awaitable<void> gated_task(gate& g) {
  g.pass();
  co_return;
}

// With wait_first the throw comes only after a cancel has ended the timer; otherwise it comes at
// once.
asio::awaitable<void> failing_task(bool wait_first) {
  if (wait_first) {
    asio::steady_timer timer(co_await asio::this_coro::executor, 1h);
    co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
  }
  throw std::runtime_error("kapot");
}

class task_list_test : public ::testing::Test {
 protected:
  asio::any_io_executor strand() { return asio::make_strand(app_.executor()); }

  kit::test_app app_{1.0, 2};
  std::shared_ptr<task_list> list_ = std::make_shared<task_list>();
};

TEST_F(task_list_test, the_cancel_ends_every_running_task_with_its_objects_and_refuses_later_ones) {
  std::atomic<int> gone{0}, aborted{0};
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(list_->spawn(strand(), idle_task(probe(gone), aborted)));
  // The tasks wait an hour, so this deadline passes and the wait reports false.
  EXPECT_FALSE(list_->wait_until_ended(in(20ms)));
  EXPECT_FALSE(list_->cancelled());

  list_->cancel_all();
  ASSERT_TRUE(list_->wait_until_ended(in(10s)));
  EXPECT_TRUE(list_->cancelled());
  EXPECT_EQ(aborted, 3);
  EXPECT_EQ(gone, 3);

  // A task offered after the cancel never runs; its objects go at once.
  EXPECT_FALSE(list_->spawn(strand(), idle_task(probe(gone), aborted)));
  EXPECT_EQ(gone, 4);
  list_->cancel_all();
  EXPECT_TRUE(list_->wait_until_ended(in(10s)));
  // Still three: neither the refused task nor the second cancel added to it.
  EXPECT_EQ(aborted, 3);
}

TEST_F(task_list_test, the_wait_ends_at_its_deadline_while_a_task_holds_its_strand) {
  gate g;
  ASSERT_TRUE(list_->spawn(strand(), gated_task(g)));
  g.wait_entered();
  list_->cancel_all();
  EXPECT_FALSE(list_->wait_until_ended(in(50ms)));
  // The task refers to the local gate, so it has to end before the test does. The wait can simply
  // be repeated after a missed deadline.
  g.release();
  EXPECT_TRUE(list_->wait_until_ended(in(10s)));
}

TEST_F(task_list_test, an_end_by_an_exception_is_logged_under_its_name_unless_the_task_was_cancelled) {
  struct row {
    const char* name;
    std::string task_name;
    bool cancelled;
    std::string log;
  };
  const row rows[] = {
      {"named", "team proxy accept loop", false, "[tovane] team proxy accept loop stopped: kapot\n"},
      {"unnamed", "", false, ""},
      {"cancelled", "team server monitor", true, ""},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    // A new list for each row, as a cancelled one refuses later tasks.
    auto list = std::make_shared<task_list>();
    testing::internal::CaptureStderr();
    ASSERT_TRUE(list->spawn(strand(), failing_task(r.cancelled), r.task_name));
    if (r.cancelled) list->cancel_all();
    const bool ended = list->wait_until_ended(in(10s));
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(ended);
    EXPECT_EQ(log, r.log);
  }
}

}  // namespace
}  // namespace tovane::hub
