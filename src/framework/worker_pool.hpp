#pragma once
// An io_context run by threads that start on demand and end when idle: a task handed to the pool's
// executor while every thread is taken starts one more thread, up to the maximum; once the pool
// has not needed all its threads at once for the idle time, threads end, down to the minimum. Tasks
// that throw are logged and the thread goes on. The runtime and the blocking pool are each one.
// Threads sleep until work arrives; one timer, armed only while spare threads run, wakes a thread
// to end when the idle time is up, so an idle pool wakes no thread at all.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <map>
#include <optional>
#include <mutex>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/execution.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/query.hpp>
#include <boost/asio/require.hpp>

namespace tovane::framework {

class worker_pool {
 public:
  struct limits {
    std::size_t min_threads = 1;  // kept when idle; at least 1, so timers and sockets always have a thread
    std::size_t max_threads = 1;
    std::chrono::milliseconds idle_time{5000};
    const char* name = "worker";  // the threads' name, as ps and debuggers show it (15 characters at most)
  };

  explicit worker_pool(limits l);
  ~worker_pool() { stop(); }
  worker_pool(const worker_pool&) = delete;
  worker_pool& operator=(const worker_pool&) = delete;

  // Runs every task handed to it on the pool's threads, counting it so that the pool grows when
  // all threads are taken.
  boost::asio::any_io_executor executor();
  // Whether the calling thread is one of the pool's.
  bool runs_this_thread() { return io_.get_executor().running_in_this_thread(); }
  // The io_context itself, for objects that only need its reactor (a signal set).
  boost::asio::io_context& context() { return io_; }
  // How many threads run now.
  std::size_t thread_count() const;
  // Stops the pool and joins every thread; tasks not yet run stay queued until the pool is
  // destroyed, and none runs any more. Call from outside the pool; a second call does nothing.
  void stop();

 private:
  template <class Inner>
  class counted_executor;

  // A task was handed over and is queued or running; starts a thread when all are taken. A thread
  // of the pool that hands a task over returns to the pool for it, so it does not count as taken.
  void task_queued(bool from_pool_thread);
  void task_done();
  void start_thread_locked();
  void thread_main();
  // Whether this thread may end now; counts it out when so. While spare threads stay, the spare
  // timer is set for the end of the idle time.
  bool may_leave();
  // While threads beyond the minimum run, sets the spare timer for when one may end, if not set.
  void arm_spare_timer_locked();
  // The spare timer's wake-up: the thread that runs it then checks whether it may end.
  void on_spare_timer(const boost::system::error_code& ec);

  limits limits_;
  boost::asio::io_context io_;
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work_;
  boost::asio::steady_timer spare_timer_{io_};  // set, under mutex_, only while spare threads run
  bool spare_timer_set_ = false;
  std::atomic<std::size_t> pending_{0};  // tasks handed over and not yet finished
  mutable std::mutex mutex_;
  std::size_t running_ = 0;  // threads counted as serving the pool
  // The last time every thread was needed at once (a task was handed over while all were taken).
  std::chrono::steady_clock::time_point last_full_ = std::chrono::steady_clock::now();
  bool stopping_ = false;
  std::map<std::thread::id, std::thread> threads_;
  std::vector<std::thread::id> finished_;  // threads that left, to be joined
};

// Wraps the io_context's executor: every task it runs is counted while queued and running. A task
// that the inner executor runs inline (dispatch from a thread already inside a task) is not counted
// again.
template <class Inner>
class worker_pool::counted_executor {
 public:
  counted_executor(Inner inner, worker_pool* pool) : inner_(std::move(inner)), pool_(pool) {}

  template <class Property>
  auto query(const Property& p) const -> decltype(boost::asio::query(std::declval<const Inner&>(), p)) {
    return boost::asio::query(inner_, p);
  }
  template <class Property>
  auto require(const Property& p) const
      -> counted_executor<std::decay_t<decltype(boost::asio::require(std::declval<const Inner&>(), p))>> {
    return {boost::asio::require(inner_, p), pool_};
  }
  template <class Property>
  auto prefer(const Property& p) const
      -> counted_executor<std::decay_t<decltype(boost::asio::prefer(std::declval<const Inner&>(), p))>> {
    return {boost::asio::prefer(inner_, p), pool_};
  }

  template <class F>
  void execute(F&& f) const {
    const bool on_pool_thread = inner_.running_in_this_thread();
    if (on_pool_thread &&
        boost::asio::query(inner_, boost::asio::execution::blocking) == boost::asio::execution::blocking.possibly) {
      inner_.execute(std::forward<F>(f));
      return;
    }
    pool_->task_queued(on_pool_thread);
    inner_.execute([pool = pool_, task = std::forward<F>(f)]() mutable {
      struct done {
        worker_pool* pool;
        ~done() { pool->task_done(); }
      } guard{pool};
      std::move(task)();
    });
  }

  friend bool operator==(const counted_executor& a, const counted_executor& b) noexcept {
    return a.pool_ == b.pool_ && a.inner_ == b.inner_;
  }
  friend bool operator!=(const counted_executor& a, const counted_executor& b) noexcept { return !(a == b); }

 private:
  template <class>
  friend class counted_executor;
  Inner inner_;
  worker_pool* pool_;
};

}  // namespace tovane::framework
