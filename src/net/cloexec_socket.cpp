/*
 * Opens and accepts sockets whose descriptors are closed on exec, so that child programs do not
 * inherit them. Accepting is one non-blocking attempt, shared by TCP and local sockets; the
 * awaitable form repeats it whenever the acceptor reports that it is readable.
 */
#include "net/cloexec_socket.hpp"

#include <sys/socket.h>

#include <cerrno>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace tovane::net {
namespace {

namespace asio = boost::asio;
using error_code = boost::system::error_code;

// Must be called straight after the failed call, before anything else can change errno.
error_code last_error() { return {errno, boost::system::system_category()}; }

template <class Acceptor, class Socket>
error_code accept_into(Acceptor& acceptor, Socket& peer) {
  error_code ec;
  // accept4 must not block the thread: the acceptor's own wait tells when a connection is there.
  if (!acceptor.native_non_blocking()) acceptor.native_non_blocking(true, ec);
  if (ec) return ec;
  // The peer is assigned with the listener's protocol, which tells IPv4 from IPv6 for TCP.
  const auto local = acceptor.local_endpoint(ec);
  if (ec) return ec;
  for (;;) {
    // The flag is set in the accept itself; a separate fcntl would leave a gap in which another
    // thread could fork and exec.
    platform::unique_fd fd(::accept4(acceptor.native_handle(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!fd) {
      // A connection that was reset before it was taken is not an error of the listener.
      if (errno == EINTR || errno == ECONNABORTED) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return asio::error::would_block;
      return last_error();
    }
    peer.assign(local.protocol(), fd.get(), ec);
    // The peer owns the descriptor only once assign succeeds; until then unique_fd closes it on
    // return.
    if (!ec) fd.release();
    return ec;
  }
}

// Tries first and waits only when nothing is pending. It loops because a reported connection may
// be gone by the time it is accepted.
template <class Acceptor, class Socket>
asio::awaitable<error_code> accept_when_ready(Acceptor& acceptor, Socket& peer) {
  for (;;) {
    const auto ec = accept_into(acceptor, peer);
    if (ec != asio::error::would_block) co_return ec;
    auto [waited] = co_await acceptor.async_wait(Acceptor::wait_read, asio::as_tuple(asio::use_awaitable));
    if (waited) co_return waited;
  }
}

}  // namespace

error_code open_descriptor(int family, int type, int protocol, platform::unique_fd& out) {
  out.reset(::socket(family, type | SOCK_CLOEXEC, protocol));
  return out ? error_code() : last_error();
}

// Returns would_block at once when no connection is waiting.
error_code accept_now(asio::ip::tcp::acceptor& acceptor, asio::ip::tcp::socket& peer) {
  return accept_into(acceptor, peer);
}

error_code accept_now(asio::local::stream_protocol::acceptor& acceptor, asio::local::stream_protocol::socket& peer) {
  return accept_into(acceptor, peer);
}

// The awaitable keeps references, so the acceptor and peer must outlive it.
asio::awaitable<error_code> accept_socket(asio::ip::tcp::acceptor& acceptor, asio::ip::tcp::socket& peer) {
  return accept_when_ready(acceptor, peer);
}

asio::awaitable<error_code> accept_socket(asio::local::stream_protocol::acceptor& acceptor,
                                          asio::local::stream_protocol::socket& peer) {
  return accept_when_ready(acceptor, peer);
}

}  // namespace tovane::net
