#include <gtest/gtest.h>

#include <sys/syscall.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "common/wait_for.hpp"
#include "framework/worker_pool.hpp"

namespace tovane {
namespace {

using namespace std::chrono_literals;
namespace asio = boost::asio;
using framework::worker_pool;

// Tasks that hold their thread until released, counting how many hold one at the same time.
struct blockers {
  std::atomic<int> running{0};
  std::atomic<int> most{0};
  std::atomic<int> finished{0};
  std::atomic<bool> release{false};

  void post_one(worker_pool& pool) {
    asio::post(pool.executor(), [this] {
      const int now = ++running;
      for (int seen = most; now > seen && !most.compare_exchange_weak(seen, now);) {
      }
      kit::wait_for([this] { return release.load(); }, 60s);
      --running;
      ++finished;
    });
  }
};

// What the kernel shows of one thread of this process: its name and the system call it is in.
struct thread_state {
  std::string name;
  std::vector<std::uint64_t> call;  // the call's number and arguments; empty while it runs
};

std::vector<thread_state> threads_of_this_process() {
  std::vector<thread_state> all;
  std::error_code ec;
  for (std::filesystem::directory_iterator it("/proc/self/task", ec), end; !ec && it != end; it.increment(ec)) {
    thread_state t;
    std::ifstream(it->path() / "comm") >> t.name;
    std::string line;
    std::getline(std::ifstream(it->path() / "syscall"), line);
    std::istringstream words(line);
    for (std::string word; words >> word && word != "running";) t.call.push_back(std::stoull(word, nullptr, 0));
    all.push_back(std::move(t));
  }
  return all;
}

// Whether a thread sleeps in a wait for events or a futex with no time limit set.
bool sleeps_without_time_limit(const thread_state& t) {
  if (t.call.size() < 5) return false;
  const std::uint64_t number = t.call[0];
#ifdef SYS_epoll_wait
  if (number == SYS_epoll_wait) return static_cast<std::int32_t>(t.call[4]) == -1;
#endif
  // The wait's fourth argument is its time limit: a count of ms for epoll, a pointer for a futex.
  if (number == SYS_epoll_pwait) return static_cast<std::int32_t>(t.call[4]) == -1;
  if (number == SYS_futex) return t.call[4] == 0;
  return false;
}

TEST(WorkerPool, IdleThreadsSleepWithoutATimeLimitWhetherSpareOnesStayOrHaveGone) {
  struct idle_case {
    std::chrono::milliseconds idle_time;
    int threads_left;  // the spare thread stays for an hour, or ends after 50 ms
  };
  for (const idle_case c : {idle_case{1h, 2}, idle_case{50ms, 1}}) {
    SCOPED_TRACE(c.threads_left);
    constexpr const char* name = "idlesleeper";
    blockers tasks;
    worker_pool pool({.min_threads = 1, .max_threads = 2, .idle_time = c.idle_time, .name = name});
    // A timer makes the pool's threads wait on its event reactor, as the program's pools do.
    asio::steady_timer later(pool.context(), 1h);
    later.async_wait([](boost::system::error_code) {});
    for (int i = 0; i < 2; ++i) tasks.post_one(pool);
    ASSERT_TRUE(kit::wait_for([&] { return tasks.running == 2; }, 30s)) << tasks.running;
    tasks.release = true;
    const auto all_asleep = [&] {
      int named = 0;
      bool asleep = true;
      for (const auto& t : threads_of_this_process()) {
        if (t.name != name) continue;
        ++named;
        asleep = asleep && sleeps_without_time_limit(t);
      }
      return named == c.threads_left && asleep;
    };
    EXPECT_TRUE(kit::wait_for(all_asleep, 30s)) << pool.thread_count();
    // A sleeping thread still wakes for new work.
    std::atomic<bool> ran{false};
    asio::post(pool.executor(), [&] { ran = true; });
    EXPECT_TRUE(kit::wait_for([&] { return ran.load(); }, 30s));
    later.cancel();
  }
}

TEST(WorkerPool, StartsThreadsAsBlockingTasksArriveUpToItsMaximumAndLetsIdleOnesGo) {
  std::atomic<int> trickle{0};
  blockers tasks;
  worker_pool pool({.min_threads = 1, .max_threads = 3, .idle_time = 50ms});
  EXPECT_EQ(pool.thread_count(), 1u);
  for (int i = 0; i < 5; ++i) tasks.post_one(pool);
  // Three run side by side, so each of the first three tasks got a thread of its own.
  ASSERT_TRUE(kit::wait_for([&] { return tasks.running == 3; }, 30s)) << tasks.running;
  EXPECT_EQ(pool.thread_count(), 3u);
  tasks.release = true;
  ASSERT_TRUE(kit::wait_for([&] { return tasks.finished == 5; }, 30s)) << tasks.finished;
  EXPECT_EQ(tasks.most, 3);
  // A trickle of short tasks, as timers make, does not keep the spare threads.
  EXPECT_TRUE(kit::wait_for(
      [&] {
        asio::post(pool.executor(), [&] { ++trickle; });
        return pool.thread_count() == 1;
      },
      30s))
      << pool.thread_count();
  EXPECT_TRUE(kit::wait_for([&] { return trickle > 0; }, 30s));
}

TEST(WorkerPool, ATaskThatHandsOverWorkStartsThreadsOnlyForWhatItsOwnThreadCannotTake) {
  // Spare threads stay for an hour, so every thread the pool ever started is still counted.
  struct fan_out_case {
    int children;  // tasks that hold their thread until released, handed over by one task
    std::size_t threads;
  };
  for (const fan_out_case c : {fan_out_case{1, 1}, fan_out_case{3, 3}}) {
    SCOPED_TRACE(c.children);
    worker_pool pool({.min_threads = 1, .max_threads = 3, .idle_time = 1h});
    blockers tasks;
    asio::post(pool.executor(), [&] {
      for (int i = 0; i < c.children; ++i) tasks.post_one(pool);
    });
    // The handing task's thread takes one child once it returns; the others got threads of their own.
    ASSERT_TRUE(kit::wait_for([&] { return tasks.running == c.children; }, 30s)) << tasks.running;
    EXPECT_EQ(pool.thread_count(), c.threads);
    tasks.release = true;
    ASSERT_TRUE(kit::wait_for([&] { return tasks.finished == c.children; }, 30s)) << tasks.finished;
  }

  // A coroutine that awaits one step at a time on a strand of its own, as a network transfer does,
  // never needs a second thread.
  worker_pool pool({.min_threads = 1, .max_threads = 3, .idle_time = 1h});
  std::atomic<int> steps{0};
  asio::co_spawn(
      pool.executor(),
      [&]() -> asio::awaitable<void> {
        for (int i = 0; i < 20; ++i) {
          co_await asio::co_spawn(
              asio::make_strand(pool.executor()),
              [&]() -> asio::awaitable<void> {
                ++steps;
                co_return;
              },
              asio::use_awaitable);
        }
      },
      asio::detached);
  ASSERT_TRUE(kit::wait_for([&] { return steps == 20; }, 30s)) << steps;
  EXPECT_EQ(pool.thread_count(), 1u);
}

TEST(WorkerPool, ATaskQueuedWhileOthersBlockRunsEvenAsIdleThreadsLeave) {
  // Threads leave after 1 ms idle, so leaving races with every new task.
  worker_pool pool({.min_threads = 1, .max_threads = 2, .idle_time = 1ms});
  blockers held;
  held.post_one(pool);
  ASSERT_TRUE(kit::wait_for([&] { return held.running == 1; }, 30s));
  for (int i = 0; i < 200; ++i) {
    std::atomic<bool> ran{false};
    asio::post(pool.executor(), [&] { ran = true; });
    ASSERT_TRUE(kit::wait_for([&] { return ran.load(); }, 30s)) << "task " << i << " never ran";
  }
  held.release = true;
  EXPECT_TRUE(kit::wait_for([&] { return held.finished == 1; }, 30s));
}

TEST(WorkerPool, RunsTimersAndCoroutinesAndOutlivesATaskThatThrows) {
  worker_pool pool({.min_threads = 1, .max_threads = 2, .idle_time = 50ms});
  asio::post(pool.executor(), [] { throw std::runtime_error("boom"); });
  std::atomic<int> steps{0};
  asio::co_spawn(
      pool.executor(),
      [&]() -> asio::awaitable<void> {
        asio::steady_timer timer(co_await asio::this_coro::executor, 5ms);
        co_await timer.async_wait(asio::use_awaitable);
        ++steps;
        // A dispatch from inside the pool runs inline.
        asio::dispatch(pool.executor(), [&] { ++steps; });
        ++steps;
      },
      asio::detached);
  ASSERT_TRUE(kit::wait_for([&] { return steps == 3; }, 30s)) << steps;
  EXPECT_TRUE(kit::wait_for([&] { return pool.thread_count() == 1; }, 30s)) << pool.thread_count();
}

TEST(WorkerPool, KnowsItsOwnThreadsInsideTasksAndOnStrandsAndNoOtherThread) {
  worker_pool pool({.min_threads = 1, .max_threads = 2, .idle_time = 50ms});
  worker_pool other({.min_threads = 1, .max_threads = 1, .idle_time = 50ms});
  std::atomic<int> inside{0}, outside{0}, done{0};
  const auto check = [&](worker_pool& pool_seen, std::atomic<int>& count) {
    if (pool_seen.runs_this_thread()) ++count;
    ++done;
  };
  asio::post(pool.executor(), [&] { check(pool, inside); });
  asio::post(asio::make_strand(pool.executor()), [&] { check(pool, inside); });
  asio::post(other.executor(), [&] { check(pool, outside); });
  ASSERT_TRUE(kit::wait_for([&] { return done == 3; }, 30s));
  EXPECT_EQ(inside, 2);
  EXPECT_EQ(outside, 0);
  EXPECT_FALSE(pool.runs_this_thread());
}

TEST(WorkerPool, StopsWithTasksStillQueued) {
  blockers held;
  {
    worker_pool pool({.min_threads = 1, .max_threads = 1, .idle_time = 50ms});
    held.post_one(pool);
    std::atomic<bool> later{false};
    ASSERT_TRUE(kit::wait_for([&] { return held.running == 1; }, 30s));
    asio::post(pool.executor(), [&] { later = true; });
    held.release = true;
    pool.stop();
    pool.stop();
  }
  EXPECT_EQ(held.finished, 1);
}

}  // namespace
}  // namespace tovane
