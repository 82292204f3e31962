#pragma once
// The page connections that the proxy's runs hold open, across restarts, so that the program's
// exit can end them all: each one is cancelled on its own strand, which closes its page socket and
// abandons its exchange with the team server. Any thread.

#include <cstddef>
#include <memory>
#include <mutex>
#include <set>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/cancellation_signal.hpp>

namespace tovane::hub {

class proxy_connections : public std::enable_shared_from_this<proxy_connections> {
 public:
  // One open connection. It leaves the set when the last reference goes, which its task's
  // completion handler holds. Its members other than the set's link are touched on its strand only.
  class entry : public std::enable_shared_from_this<entry> {
   public:
    entry(std::shared_ptr<proxy_connections> owner, boost::asio::any_io_executor strand);
    ~entry();
    entry(const entry&) = delete;
    entry& operator=(const entry&) = delete;

    boost::asio::any_io_executor strand() const { return strand_; }
    // The slot to bind to the connection's task; on the strand only.
    boost::asio::cancellation_slot slot() { return signal_.slot(); }
    // Whether a close reached the connection before its task was bound; on the strand only.
    bool closing() const { return closing_; }

   private:
    friend class proxy_connections;
    // Posts the end of the connection to its strand.
    void close();

    std::shared_ptr<proxy_connections> owner_;
    boost::asio::any_io_executor strand_;
    boost::asio::cancellation_signal signal_;
    bool closing_ = false;
  };

  // Adds a connection that runs on the given strand.
  static std::shared_ptr<entry> add(const std::shared_ptr<proxy_connections>& set, boost::asio::any_io_executor strand);

  // Ends every connection now in the set and returns without waiting for them.
  void close_all();

 private:
  mutable std::mutex mutex_;
  std::set<entry*> entries_;
};

}  // namespace tovane::hub
