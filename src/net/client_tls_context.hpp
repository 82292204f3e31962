#pragma once
// The client TLS context of one TLS setup: made from the setup on its first https connection and
// then shared, unchanged, by every later connection made with it; or, for a setup that asks for it,
// made once for each thread that connects with it. A context is configuration only: each
// connection still makes its own full handshake and its own certificate check, as the context
// keeps no sessions and takes no tickets.

#include <cstddef>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include "base/guarded.hpp"

namespace boost::asio::ssl {
class context;
}

namespace tovane::net {

struct tls_config;

class client_tls_context {
 public:
  client_tls_context() = default;
  // A copy starts empty: the copied settings may still change before its first connection.
  client_tls_context(const client_tls_context&) noexcept {}
  client_tls_context& operator=(const client_tls_context&) noexcept;

  // The context made from config, the setup that holds this object, for the calling thread; null
  // when the setup cannot be made into one (a failure that is kept). Made once, or once per thread
  // where config asks for a context per thread; any thread.
  std::shared_ptr<boost::asio::ssl::context> get(const tls_config& config) const;

  // The most per-thread contexts kept: pool threads end when idle and new ones come, so the one
  // made longest ago goes first. A connection keeps the context it was made with.
  static constexpr std::size_t thread_capacity = 32;

 private:
  // What has been made so far: the shared context, or the contexts of the threads that connected.
  struct made_contexts {
    bool made = false;
    std::shared_ptr<boost::asio::ssl::context> shared;
    std::vector<std::pair<std::thread::id, std::shared_ptr<boost::asio::ssl::context>>> per_thread;
  };
  mutable guarded<made_contexts> contexts_;
};

// A new client context from a setup, or, without one, from the system's trust store; null when it
// cannot be made. Sessions and tickets are off, so no connection made from it resumes another's.
std::shared_ptr<boost::asio::ssl::context> make_client_tls_context(const tls_config* config);

}  // namespace tovane::net
