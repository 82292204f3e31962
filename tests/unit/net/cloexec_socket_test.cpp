// Sockets made for Asio are close-on-exec from the start: opened, accepted (waiting and at once),
// and the HTTP client's connections, so that no child process inherits one.

#include "net/cloexec_socket.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/write.hpp>

#include "common/temp_dir.hpp"
#include "net/http_client.hpp"
#include "net/run_sync.hpp"

namespace tovane {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using local_stream = asio::local::stream_protocol;
using error_code = boost::system::error_code;
using namespace std::chrono_literals;

// fcntl answers -1 for a descriptor that is not open, and -1 has the FD_CLOEXEC bit set, so the
// sign must be checked before the bit.
bool close_on_exec(int fd) {
  const int flags = ::fcntl(fd, F_GETFD);
  return flags >= 0 && (flags & FD_CLOEXEC) != 0;
}

// The process's sockets and event descriptors (Asio's epoll, eventfd and timerfd among them) that
// a child would inherit.
std::vector<std::string> inheritable_descriptors() {
  std::vector<std::string> found;
  // Each entry is a link named after an open descriptor. The iterator's own descriptor on this
  // directory is listed too, but its target is a path and the filter below drops it.
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    const auto target = std::filesystem::read_symlink(entry.path(), ec).string();
    // Targets look like "socket:[123]" or "anon_inode:[eventpoll]"; plain files and pipes are left
    // out. A link that cannot be read, such as that of a descriptor closed meanwhile, is skipped.
    if (ec || !(target.starts_with("socket:") || target.starts_with("anon_inode:"))) continue;
    const int fd = std::stoi(entry.path().filename().string());
    if (!close_on_exec(fd)) found.push_back(std::to_string(fd) + " -> " + target);
  }
  return found;
}

// Port 0 lets the kernel pick a free port, which callers read back from local_endpoint(). The
// check is an EXPECT because ASSERT cannot be used in a function that returns a value.
tcp::acceptor loopback_listener(asio::io_context& io) {
  tcp::acceptor acceptor(io);
  const tcp::endpoint loopback(asio::ip::address_v4::loopback(), 0);
  EXPECT_FALSE(net::open_socket(acceptor, loopback.protocol()));
  acceptor.bind(loopback);
  acceptor.listen();
  return acceptor;
}

// A blocking client of the acceptor's address, close-on-exec itself so it cannot be mistaken.
platform::unique_fd connect_to(const tcp::endpoint& to) {
  platform::unique_fd fd;
  EXPECT_FALSE(net::open_descriptor(AF_INET, SOCK_STREAM, 0, fd));
  // The kernel completes the connection as soon as the listener can queue it, without waiting for
  // an accept. That lets one thread connect first and accept afterwards.
  EXPECT_EQ(::connect(fd.get(), to.data(), static_cast<socklen_t>(to.size())), 0);
  return fd;
}

TEST(cloexec_socket, opened_sockets_and_acceptors_are_close_on_exec) {
  asio::io_context io;
  struct row {
    const char* name;
    int fd;
  };
  tcp::acceptor tcp_acceptor(io);
  tcp::socket tcp_socket(io);
  asio::ip::udp::socket udp_socket(io);
  local_stream::acceptor local_acceptor(io);
  local_stream::socket local_socket(io);
  ASSERT_FALSE(net::open_socket(tcp_acceptor, tcp::v4()));
  ASSERT_FALSE(net::open_socket(tcp_socket, tcp::v6()));
  ASSERT_FALSE(net::open_socket(udp_socket, asio::ip::udp::v4()));
  ASSERT_FALSE(net::open_socket(local_acceptor, local_stream()));
  ASSERT_FALSE(net::open_socket(local_socket, local_stream()));
  platform::unique_fd raw;
  ASSERT_FALSE(net::open_descriptor(AF_UNIX, SOCK_STREAM, 0, raw));
  // The handles are read after the sockets have been opened, since before that there is no
  // descriptor to report.
  const row rows[] = {{"tcp acceptor", tcp_acceptor.native_handle()}, {"tcp socket", tcp_socket.native_handle()},
                      {"udp socket", udp_socket.native_handle()},     {"unix acceptor", local_acceptor.native_handle()},
                      {"unix socket", local_socket.native_handle()},  {"descriptor", raw.get()}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_GE(r.fd, 0);
    EXPECT_TRUE(close_on_exec(r.fd));
  }
  // Asio's own object must know about the descriptor as well: it reports itself open and can name
  // its endpoint.
  EXPECT_TRUE(tcp_acceptor.is_open());
  EXPECT_EQ(tcp_acceptor.local_endpoint().protocol(), tcp::v4());
}

TEST(cloexec_socket, a_waiting_accept_takes_the_connection_close_on_exec) {
  asio::io_context io;
  auto acceptor = loopback_listener(io);
  tcp::socket peer(io);
  // co_spawn only queues the coroutine; it advances when io runs. With a single thread,
  // accepted.get() must therefore come after io.run(), or it would block for good.
  auto accepted = asio::co_spawn(io, net::accept_socket(acceptor, peer), asio::use_future);
  io.run_one();  // the accept finds nothing and waits
  const auto client = connect_to(acceptor.local_endpoint());
  ASSERT_EQ(::send(client.get(), "hi", 2, 0), 2);
  // Returns once the accept has finished and io has no work left, so the future below is ready.
  io.run();
  ASSERT_FALSE(accepted.get());
  ASSERT_TRUE(peer.is_open());
  EXPECT_TRUE(close_on_exec(peer.native_handle()));
  char text[2] = {};
  // Reads until both bytes are there. Getting the client's text proves that peer is the other end
  // of that connection.
  asio::read(peer, asio::buffer(text));
  EXPECT_EQ(std::string(text, 2), "hi");
}

TEST(cloexec_socket, an_accept_now_takes_a_waiting_connection_or_answers_would_block) {
  asio::io_context io;
  auto acceptor = loopback_listener(io);
  tcp::socket none(io);
  // With nobody waiting, the call returns at once with would_block and leaves the socket closed.
  EXPECT_EQ(net::accept_now(acceptor, none), asio::error::would_block);
  EXPECT_FALSE(none.is_open());

  const auto client = connect_to(acceptor.local_endpoint());
  tcp::socket peer(io);
  ASSERT_FALSE(net::accept_now(acceptor, peer));
  ASSERT_TRUE(peer.is_open());
  EXPECT_TRUE(close_on_exec(peer.native_handle()));
  // The port peer sees at the far end must be the client's own local port, so the accepted
  // connection is the one made above. The port is stored in network byte order, hence ntohs.
  EXPECT_EQ(peer.remote_endpoint().port(), [&] {
    sockaddr_storage own{};
    socklen_t len = sizeof own;
    ::getsockname(client.get(), reinterpret_cast<sockaddr*>(&own), &len);
    return ntohs(reinterpret_cast<sockaddr_in&>(own).sin_port);
  }());
}

TEST(cloexec_socket, a_unix_socket_accept_is_close_on_exec_too) {
  // Declared first and so destroyed last: the directory outlives the sockets bound inside it.
  kit::temp_dir dir;
  asio::io_context io;
  local_stream::acceptor acceptor(io);
  const local_stream::endpoint at((dir.path() / "s.sock").string());
  ASSERT_FALSE(net::open_socket(acceptor, local_stream()));
  acceptor.bind(at);
  acceptor.listen();
  local_stream::socket peer(io);
  auto accepted = asio::co_spawn(io, net::accept_socket(acceptor, peer), asio::use_future);
  // Lets the accept start waiting before the client connects, so the waiting path is tested and
  // not the immediate one.
  io.run_one();
  local_stream::socket client(io);
  ASSERT_FALSE(net::open_socket(client, local_stream()));
  client.connect(at);
  io.run();
  ASSERT_FALSE(accepted.get());
  EXPECT_TRUE(close_on_exec(peer.native_handle()));
}

TEST(cloexec_socket, a_waiting_accept_ends_when_the_acceptor_closes) {
  asio::io_context io;
  auto acceptor = loopback_listener(io);
  tcp::socket peer(io);
  auto accepted = asio::co_spawn(io, net::accept_socket(acceptor, peer), asio::use_future);
  io.run_one();
  // Closing ends the wait with operation_aborted; without that, io.run() below would not return.
  acceptor.close();
  io.run();
  EXPECT_EQ(accepted.get(), asio::error::operation_aborted);
  EXPECT_FALSE(peer.is_open());
}

// While the client's request waits for its answer, nothing in this process is inheritable: not
// the client's connection, not this server's, not Asio's own event descriptors.
TEST(cloexec_socket, the_http_clients_connection_is_close_on_exec) {
  asio::io_context io;
  auto acceptor = loopback_listener(io);
  net::http_request request;
  request.url = "http://127.0.0.1:" + std::to_string(acceptor.local_endpoint().port()) + "/";
  request.timeout = 20s;
  // The request and the server coroutine share one io and one thread and take turns at each
  // co_await, so neither may block.
  auto reply =
      asio::co_spawn(io, kit::into_optional(net::fetch(io.get_executor(), std::move(request))), asio::use_future);

  std::vector<std::string> open_while_connected;
  auto served = asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        tcp::socket peer(io);
        if (co_await net::accept_socket(acceptor, peer)) co_return;
        // Taken after the accept and before the answer, while both ends of the connection are open
        // in this process.
        open_while_connected = inheritable_descriptors();
        // A 204 has no body, so the head alone completes the reply.
        const std::string answer = "HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n";
        co_await asio::async_write(peer, asio::buffer(answer), asio::use_awaitable);
      },
      asio::use_future);
  io.run();
  served.get();
  const auto r = *reply.get();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->status, 204u);
  // Compared as a list and not by size, so a failure prints the number and target of each
  // descriptor a child would inherit.
  EXPECT_EQ(open_while_connected, std::vector<std::string>{});
}

}  // namespace
}  // namespace tovane
