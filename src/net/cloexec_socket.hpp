#pragma once
// The one way the program makes sockets for Asio: every descriptor is close-on-exec from the
// moment it exists, so that no child process (the web engine's helpers among them) inherits a
// listener or a connection. Asio itself opens with socket() and accepts with accept(), which do not
// set the flag, so its open() and async_accept() are not used directly.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/system/error_code.hpp>

#include "platform/unique_fd.hpp"

namespace tovane::net {

// A new close-on-exec socket descriptor of this family, type and protocol, or the system's error.
// Any thread.
boost::system::error_code open_descriptor(int family, int type, int protocol, platform::unique_fd& out);

// Opens a closed socket or acceptor for the protocol on a close-on-exec descriptor. Any thread
// that may use the socket.
template <class Socket>
boost::system::error_code open_socket(Socket& socket, const typename Socket::protocol_type& protocol) {
  platform::unique_fd fd;
  auto ec = open_descriptor(protocol.family(), protocol.type(), protocol.protocol(), fd);
  if (ec) return ec;
  socket.assign(protocol, fd.get(), ec);
  if (!ec) fd.release();
  return ec;
}

// Accepts one waiting connection into the closed socket `peer`, close-on-exec, without waiting:
// would_block when none waits. Switches the acceptor's descriptor to non-blocking. On the
// acceptor's strand.
boost::system::error_code accept_now(boost::asio::ip::tcp::acceptor& acceptor, boost::asio::ip::tcp::socket& peer);
boost::system::error_code accept_now(boost::asio::local::stream_protocol::acceptor& acceptor,
                                     boost::asio::local::stream_protocol::socket& peer);

// Waits for a connection and accepts it into the closed socket `peer`, close-on-exec; peer keeps
// its own executor. Ends with operation_aborted when the acceptor closes or the wait is cancelled.
// On the acceptor's strand.
boost::asio::awaitable<boost::system::error_code> accept_socket(boost::asio::ip::tcp::acceptor& acceptor,
                                                                boost::asio::ip::tcp::socket& peer);
boost::asio::awaitable<boost::system::error_code> accept_socket(boost::asio::local::stream_protocol::acceptor& acceptor,
                                                                boost::asio::local::stream_protocol::socket& peer);

}  // namespace tovane::net
