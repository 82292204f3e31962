#include "framework/worker_pool.hpp"

#include <pthread.h>

#include <algorithm>
#include <exception>
#include <string>

#include "base/log.hpp"

namespace tovane::framework {

worker_pool::worker_pool(limits l) : limits_(l) {
  if (limits_.min_threads == 0) limits_.min_threads = 1;
  if (limits_.max_threads < limits_.min_threads) limits_.max_threads = limits_.min_threads;
  work_.emplace(io_.get_executor());
  std::lock_guard lock(mutex_);
  while (running_ < limits_.min_threads) start_thread_locked();
}

void worker_pool::stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  work_.reset();
  io_.stop();
  // No thread starts once stopping_ is set, so the map only shrinks from here.
  std::map<std::thread::id, std::thread> all;
  {
    std::lock_guard lock(mutex_);
    all.swap(threads_);
  }
  for (auto& [id, t] : all) t.join();
}

boost::asio::any_io_executor worker_pool::executor() {
  return counted_executor<boost::asio::io_context::executor_type>(io_.get_executor(), this);
}

std::size_t worker_pool::thread_count() const {
  std::lock_guard lock(mutex_);
  return running_;
}

void worker_pool::task_queued(bool from_pool_thread) {
  const std::size_t handed_over = ++pending_;
  // The handing thread's own task, or the handler it runs, ends before that thread takes the next.
  const std::size_t pending = from_pool_thread ? handed_over - 1 : handed_over;
  std::lock_guard lock(mutex_);
  if (pending < running_) return;
  last_full_ = std::chrono::steady_clock::now();
  if (pending > running_ && running_ < limits_.max_threads && !stopping_) start_thread_locked();
}

void worker_pool::task_done() { --pending_; }

void worker_pool::start_thread_locked() {
  // Threads that left earlier are joined here; each has returned from thread_main or is about to.
  for (const auto& id : finished_) {
    const auto it = threads_.find(id);
    if (it == threads_.end()) continue;
    it->second.join();
    threads_.erase(it);
  }
  finished_.clear();
  ++running_;
  arm_spare_timer_locked();
  std::thread t([this] {
    pthread_setname_np(pthread_self(), limits_.name);
    thread_main();
  });
  const auto id = t.get_id();
  threads_.emplace(id, std::move(t));
}

void worker_pool::arm_spare_timer_locked() {
  if (spare_timer_set_ || stopping_ || running_ <= limits_.min_threads) return;
  spare_timer_set_ = true;
  // A timer of the pool's own context, not a counted task: its wake-up never grows the pool.
  spare_timer_.expires_at(std::max(std::chrono::steady_clock::now(), last_full_ + limits_.idle_time));
  spare_timer_.async_wait([this](const boost::system::error_code& ec) { on_spare_timer(ec); });
}

void worker_pool::on_spare_timer(const boost::system::error_code& ec) {
  if (ec) return;
  std::lock_guard lock(mutex_);
  spare_timer_set_ = false;
}

bool worker_pool::may_leave() {
  std::lock_guard lock(mutex_);
  if (stopping_ || running_ <= limits_.min_threads) return false;
  if (pending_ >= running_ || std::chrono::steady_clock::now() - last_full_ < limits_.idle_time) {
    arm_spare_timer_locked();
    return false;
  }
  --running_;
  finished_.push_back(std::this_thread::get_id());
  // The next spare thread, if any, is woken to end as well.
  arm_spare_timer_locked();
  return true;
}

void worker_pool::thread_main() {
  // The boundary of every task on the pool: a task's exception is logged, the thread goes on.
  for (;;) {
    try {
      io_.run_one();
    } catch (const std::exception& e) {
      tovane::log_line(std::string("task failed: ") + e.what());
      continue;
    } catch (...) {
      tovane::log_line("task failed");
      continue;
    }
    if (io_.stopped()) return;
    // Checked after every task, the spare timer's too: threads that take turns at a few tasks never
    // sit idle for long.
    if (may_leave()) return;
  }
}

}  // namespace tovane::framework
