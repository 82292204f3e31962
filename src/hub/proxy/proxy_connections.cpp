/*
 * Tracks live connections as raw pointers: add inserts one, the entry's destructor erases it, and
 * close_all turns the pointers into shared references before asking each to close. The mutex
 * guards the set alone; the closing itself runs later, on each connection's own strand.
 */
#include "hub/proxy/proxy_connections.hpp"

#include <utility>
#include <vector>

#include <boost/asio/post.hpp>

namespace tovane::hub {

namespace asio = boost::asio;

proxy_connections::entry::entry(std::shared_ptr<proxy_connections> owner, asio::any_io_executor strand)
    : owner_(std::move(owner)), strand_(std::move(strand)) {}

proxy_connections::entry::~entry() {
  std::lock_guard lock(owner_->mutex_);
  owner_->entries_.erase(this);
}

void proxy_connections::entry::close() {
  asio::post(strand_, [weak = weak_from_this()] {
    const auto alive = weak.lock();
    if (!alive) return;
    // Emitting reaches nothing while no task is bound to the slot, so the flag keeps the request
    // for that case.
    alive->closing_ = true;
    alive->signal_.emit(asio::cancellation_type::terminal);
  });
}

std::shared_ptr<proxy_connections::entry> proxy_connections::add(const std::shared_ptr<proxy_connections>& set,
                                                                 asio::any_io_executor strand) {
  auto added = std::make_shared<entry>(set, std::move(strand));
  std::lock_guard lock(set->mutex_);
  set->entries_.insert(added.get());
  return added;
}

void proxy_connections::close_all() {
  // Declared outside the locked block: one of these may become the last reference, and its
  // destructor locks the same mutex.
  std::vector<std::shared_ptr<entry>> open;
  {
    std::lock_guard lock(mutex_);
    // An entry whose last reference is going waits in its destructor for this lock; it is skipped.
    for (entry* e : entries_)
      if (auto alive = e->weak_from_this().lock()) open.push_back(std::move(alive));
  }
  for (const auto& e : open) e->close();
}

}  // namespace tovane::hub
