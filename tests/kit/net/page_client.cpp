/*
 * Speaks HTTP/1 to a loopback server over one blocking socket. Every read but server_closed()
 * passes through receive(), which hands out unread_ before it waits on the socket, so bytes left
 * over from one answer start the next read. read() lends receive() to Beast through
 * limited_stream, then puts what the parser did not use back into unread_. fd_ is -1 while no
 * connection is held.
 */
#include "net/page_client.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/system/system_error.hpp>

namespace tovane::kit {
namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;

// The connection as Beast's synchronous reads take it, each piece through the client's limited receive.
template <class Receive>
struct limited_stream {
  Receive receive;

  template <class Buffers>
  std::size_t read_some(const Buffers& buffers, boost::system::error_code& ec) {
    const asio::mutable_buffer first = *asio::buffer_sequence_begin(buffers);
    std::string piece;
    if (!receive(piece, first.size())) {
      // A timeout or a socket error is reported as end of stream too, and Beast then completes a
      // body that has no declared length; timed_out() tells a timeout from the rest.
      ec = asio::error::eof;
      return 0;
    }
    ec = {};
    return asio::buffer_copy(first, asio::buffer(piece));
  }
  template <class Buffers>
  std::size_t read_some(const Buffers& buffers) {
    boost::system::error_code ec;
    const auto n = read_some(buffers, ec);
    if (ec) throw boost::system::system_error(ec);
    return n;
  }
};

[[noreturn]] void throw_errno(const char* what) { throw std::system_error(errno, std::generic_category(), what); }

}  // namespace

std::optional<std::string> page_reply::field(std::string_view name) const {
  for (const auto& [n, v] : fields)
    if (n == name) return v;
  return std::nullopt;
}

std::string get_request(unsigned short port, std::string_view target, std::string_view extra) {
  return "GET " + std::string(target) + " HTTP/1.1\r\nhost: 127.0.0.1:" + std::to_string(port) + "\r\n" +
         std::string(extra) + "\r\n";
}

page_client::page_client(unsigned short port, std::chrono::milliseconds read_limit) : read_limit_(read_limit) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) throw_errno("socket");
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd_, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
    // close() may change errno, so it is kept first. The destructor does not run after a throwing
    // constructor, so the socket is closed here.
    const int error = errno;
    close();
    throw std::system_error(error, std::generic_category(), "connect");
  }
}

page_client::~page_client() { close(); }

page_client::page_client(page_client&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), read_limit_(other.read_limit_), unread_(std::move(other.unread_)),
      timed_out_(other.timed_out_) {}

page_client& page_client::operator=(page_client&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = std::exchange(other.fd_, -1);
    read_limit_ = other.read_limit_;
    unread_ = std::move(other.unread_);
    timed_out_ = other.timed_out_;
  }
  return *this;
}

void page_client::send(std::string_view bytes) {
  if (!try_send(bytes)) throw_errno("send");
}

bool page_client::try_send(std::string_view bytes) noexcept {
  if (fd_ < 0) {
    // errno is set by hand so that send() has a reason to throw.
    errno = EBADF;
    return false;
  }
  while (!bytes.empty()) {
    // Without MSG_NOSIGNAL a write to a connection the peer has closed would raise SIGPIPE and by
    // default end the test process.
    const auto n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    // The kernel may take less than asked: of 10 bytes with 4 taken, the next round sends 6.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

bool page_client::receive(std::string& out, std::size_t max) {
  timed_out_ = false;
  if (!unread_.empty()) {
    // With 10 bytes left over and max 4, the caller gets 4 and 6 stay; the socket is not touched.
    const auto n = std::min(max, unread_.size());
    out.append(unread_, 0, n);
    unread_.erase(0, n);
    return true;
  }
  if (fd_ < 0) return false;
  pollfd readable{fd_, POLLIN, 0};
  int ready = 0;
  do {
    ready = ::poll(&readable, 1, static_cast<int>(read_limit_.count()));
  } while (ready < 0 && errno == EINTR);
  if (ready == 0) timed_out_ = true;
  if (ready != 1) return false;
  char piece[4096];
  const auto n = ::recv(fd_, piece, std::min(max, sizeof piece), 0);
  if (n <= 0) return false;
  out.append(piece, static_cast<std::size_t>(n));
  return true;
}

std::string page_client::read_until(std::string_view marker) {
  std::string all;
  // The whole text is searched again after each piece, so a marker split over two pieces is found.
  // Bytes after the marker are returned with it, not kept for the next read.
  while (all.find(marker) == std::string::npos && receive(all, 4096)) {
  }
  return all;
}

page_reply page_client::read(bool head_request) {
  http::response_parser<http::string_body> parser;
  // Beast's default body limit would fail large answers.
  parser.body_limit(boost::none);
  // An answer to HEAD may declare a length with no body to follow; the parser would wait for it.
  parser.skip(head_request);
  auto receive_piece = [this](std::string& out, std::size_t max) { return receive(out, max); };
  limited_stream<decltype(receive_piece)> stream{receive_piece};
  boost::beast::flat_buffer buffer;
  boost::system::error_code ec;
  http::read(stream, buffer, parser, ec);
  // Bytes past this answer belong to the next one.
  unread_.insert(0, static_cast<const char*>(buffer.data().data()), buffer.size());
  page_reply out;
  // An error after the head still gives the status, the fields and the body as far as it came.
  if (ec && !parser.is_header_done()) return out;
  out.status = parser.get().result_int();
  for (const auto& f : parser.get()) out.fields.emplace_back(std::string(f.name_string()), std::string(f.value()));
  out.body = parser.get().body();
  out.closed = !parser.get().keep_alive();
  return out;
}

std::string page_client::read_some(std::size_t max) {
  std::string out;
  receive(out, max);
  return out;
}

std::string page_client::read_to_close() {
  std::string all;
  while (receive(all, 4096)) {
  }
  return all;
}

bool page_client::end_sending() noexcept { return fd_ >= 0 && ::shutdown(fd_, SHUT_WR) == 0; }

bool page_client::server_closed() {
  char piece[4096];
  for (;;) {
    pollfd readable{fd_, POLLIN, 0};
    // The zero timeout only asks: neither bytes nor an end means not closed yet. Bytes found are
    // dropped and the loop asks again, since the end comes after them.
    if (::poll(&readable, 1, 0) != 1) return false;
    const auto n = ::recv(fd_, piece, sizeof piece, 0);
    if (n <= 0) return true;
  }
}

void page_client::close() noexcept {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

}  // namespace tovane::kit
