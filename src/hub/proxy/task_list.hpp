#pragma once
// The running tasks of one owner, each on a strand of its own with a cancellation signal of its
// own, so that the owner can cancel them all and wait until they have ended. Any thread.

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

namespace tovane::hub {

// Owned through a shared pointer: a running task keeps the list alive until it has ended.
class task_list : public std::enable_shared_from_this<task_list> {
 public:
  task_list() = default;
  task_list(const task_list&) = delete;
  task_list& operator=(const task_list&) = delete;

  // Starts the task on strand, where its objects live, and keeps it in the list until it has
  // ended. An end by an exception is logged as "{name} stopped: {error}" unless name is empty or
  // the task had been cancelled. Once the list is cancelled the task is dropped unstarted, its
  // objects destroyed, and false is answered.
  bool spawn(boost::asio::any_io_executor strand, boost::asio::awaitable<void> task, std::string name = {});

  // Sends terminal cancellation to every task in the list, on each task's own strand, and refuses
  // every later spawn. Returns without waiting; a second call changes nothing.
  void cancel_all();
  bool cancelled() const;

  // Blocks until every task has ended, its coroutine and the objects it held destroyed, or until
  // the deadline; answers whether all ended. Never call it on a thread that the tasks need in
  // order to end (a thread of the runtime they run on).
  bool wait_until_ended(std::chrono::steady_clock::time_point deadline) const;

 private:
  class entry;

  mutable std::mutex mutex_;
  mutable std::condition_variable emptied_;
  bool cancelled_ = false;
  std::set<entry*> entries_;
};

}  // namespace tovane::hub
