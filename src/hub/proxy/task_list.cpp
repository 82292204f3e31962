#include "hub/proxy/task_list.hpp"

#include <exception>
#include <utility>
#include <vector>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>

#include "base/log.hpp"

namespace tovane::hub {

namespace asio = boost::asio;

// One task of the list. It leaves the list when its last reference goes, which the task's
// completion handler holds, so after the task's objects. Its signal and flag are touched on its
// strand only: the task is bound to the signal there, and the cancellation is emitted there.
class task_list::entry : public std::enable_shared_from_this<entry> {
 public:
  entry(std::shared_ptr<task_list> owner, asio::any_io_executor strand)
      : owner_(std::move(owner)), strand_(std::move(strand)) {}
  ~entry() {
    std::lock_guard lock(owner_->mutex_);
    owner_->entries_.erase(this);
    if (owner_->entries_.empty()) owner_->emptied_.notify_all();
  }
  entry(const entry&) = delete;
  entry& operator=(const entry&) = delete;

  const asio::any_io_executor& strand() const { return strand_; }
  asio::cancellation_slot slot() { return signal_.slot(); }
  bool cancelled() const { return cancelled_; }

  // Posts the cancellation to the strand; a cancellation that comes before the task was bound to
  // the signal keeps it from starting.
  void cancel() {
    asio::post(strand_, [weak = weak_from_this()] {
      const auto alive = weak.lock();
      if (!alive) return;
      alive->cancelled_ = true;
      alive->signal_.emit(asio::cancellation_type::terminal);
    });
  }

 private:
  std::shared_ptr<task_list> owner_;
  asio::any_io_executor strand_;
  asio::cancellation_signal signal_;
  bool cancelled_ = false;
};

bool task_list::spawn(asio::any_io_executor strand, asio::awaitable<void> task, std::string name) {
  std::shared_ptr<entry> added;
  {
    std::lock_guard lock(mutex_);
    if (cancelled_) return false;
    added = std::make_shared<entry>(shared_from_this(), std::move(strand));
    entries_.insert(added.get());
  }
  // Binding happens on the strand, where the cancellation is emitted, so the two never race.
  asio::post(added->strand(), [added, task = std::move(task), name = std::move(name)]() mutable {
    if (added->cancelled()) return;
    const auto strand = added->strand();
    const auto slot = added->slot();
    asio::co_spawn(strand, std::move(task),
                   asio::bind_cancellation_slot(
                       slot, [added = std::move(added), name = std::move(name)](const std::exception_ptr& error) {
                         if (error && !name.empty() && !added->cancelled()) log_task_stopped(name, error);
                       }));
  });
  return true;
}

void task_list::cancel_all() {
  std::vector<std::shared_ptr<entry>> running;
  {
    std::lock_guard lock(mutex_);
    cancelled_ = true;
    // An entry whose last reference is going waits in its destructor for this lock; it is skipped.
    for (entry* e : entries_)
      if (auto alive = e->weak_from_this().lock()) running.push_back(std::move(alive));
  }
  for (const auto& e : running) e->cancel();
}

bool task_list::cancelled() const {
  std::lock_guard lock(mutex_);
  return cancelled_;
}

bool task_list::wait_until_ended(std::chrono::steady_clock::time_point deadline) const {
  std::unique_lock lock(mutex_);
  return emptied_.wait_until(lock, deadline, [this] { return entries_.empty(); });
}

}  // namespace tovane::hub
