/*
 * Waits on a loopback port for the browser to come back and hands over the code it brings. Opening
 * the listener fixes the port; waiting then takes the listener over and moves to its strand, where
 * connections are accepted, read, judged and answered one after another. A refused request does
 * not end the wait, while a code, a cancellation, the time limit or an accept error does. The
 * clock is held by reference and must outlive the wait.
 */
#include "hub/oidc/callback_listener.hpp"

#include <chrono>
#include <optional>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "base/utf8.hpp"
#include "net/cloexec_socket.hpp"

namespace tovane::hub::oidc {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using namespace asio::experimental::awaitable_operators;
// Errors come back as values instead of exceptions, so with || a failed read also counts as
// finishing first and cancels the timer.
constexpr auto tuple_awaitable = asio::as_tuple(asio::use_awaitable);

constexpr std::chrono::seconds head_read_limit{5};

// Writes the reply (a failure is ignored), then shuts down the sending side and closes.
asio::awaitable<void> answer(tcp::socket& socket, const callback_outcome& outcome) {
  // Kept in a local because async_write reads from it until the write completes.
  const std::string bytes = reply_bytes(outcome);
  co_await asio::async_write(socket, asio::buffer(bytes), tuple_awaitable);
  boost::system::error_code ignored;
  socket.shutdown(tcp::socket::shutdown_send, ignored);
  socket.close(ignored);
}

}  // namespace

result<callback_listener> open_callback_listener(asio::any_io_executor executor) {
  boost::system::error_code ec;
  // On a strand of its own: the accept, the reads and the deadline complete on the pool's threads.
  tcp::acceptor acceptor(asio::make_strand(executor));
  const tcp::endpoint loopback(asio::ip::address_v4::loopback(), 0);
  ec = net::open_socket(acceptor, loopback.protocol());
  if (!ec) acceptor.bind(loopback, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  std::uint16_t port = 0;
  // Port 0 was bound, so the number the system chose is known only now.
  if (!ec) port = acceptor.local_endpoint(ec).port();
  if (ec) return fail(ec.message());
  return callback_listener{std::move(acceptor), port};
}

asio::awaitable<std::optional<std::string>> read_request(tcp::socket& socket, const tovane::clock& clock) {
  asio::steady_timer timer(socket.get_executor());
  // Set once before the loop, so the limit covers the whole head and a slow sender cannot renew it
  // with each read.
  timer.expires_after(clock.real(head_read_limit));
  std::string buffer;
  char scratch[request_read_size];
  while (buffer.size() < request_head_limit && buffer.find("\r\n\r\n") == std::string::npos) {
    auto first =
        co_await (socket.async_read_some(asio::buffer(scratch), tuple_awaitable) || timer.async_wait(tuple_awaitable));
    if (first.index() == 1) break;  // the head's time is up
    const auto [ec, n] = std::get<0>(first);
    if (ec || n == 0) break;
    buffer.append(scratch, n);
  }
  // A head cut off in the middle of a multi-byte character, by the close, the time or the size
  // limit, fails here too.
  if (!utf8::is_valid(buffer)) co_return std::nullopt;
  co_return buffer;
}

namespace {

asio::awaitable<result<std::string>> serve_callbacks(callback_listener listener, std::string state,
                                                     tovane::clock::duration limit, const tovane::clock& clock) {
  auto executor = co_await asio::this_coro::executor;
  asio::steady_timer deadline(executor);
  // One deadline covers all connections. Once it has passed, its wait ends at once in each later
  // round, so pending connections are served until none is left.
  deadline.expires_after(clock.real(limit));
  for (;;) {
    tcp::socket socket(executor);
    auto first = co_await (net::accept_socket(listener.acceptor, socket) || deadline.async_wait(tuple_awaitable));
    if (first.index() == 1) {
      // The time is up, but a connection already pending is still served.
      if (!socket.is_open() && net::accept_now(listener.acceptor, socket))
        co_return fail("Het inloggen duurde te lang. Probeer het opnieuw.");
    } else if (const auto ec = std::get<0>(first); ec) {
      co_return fail(ec.message());
    }

    const auto request = co_await read_request(socket, clock);
    if (!request) continue;  // not UTF-8: closed without a reply
    // A 400, 404 or 405 is answered and the loop goes on, so a browser's extra request for an icon
    // does not end the sign-in.
    const auto outcome = judge_request(*request, state);
    co_await answer(socket, outcome);
    if (outcome.verdict == callback_outcome::kind::cancelled) co_return fail("Inloggen is geannuleerd.");
    if (outcome.verdict == callback_outcome::kind::code) co_return outcome.code;
  }
}

// The same, carried in an optional: a spawned coroutine's value must be default-constructible.
asio::awaitable<std::optional<result<std::string>>> serve_callbacks_spawned(callback_listener listener,
                                                                            std::string state,
                                                                            tovane::clock::duration limit,
                                                                            const tovane::clock& clock) {
  co_return co_await serve_callbacks(std::move(listener), std::move(state), limit, clock);
}

}  // namespace

asio::awaitable<result<std::string>> wait_for_callback(callback_listener listener, std::string state,
                                                       tovane::clock::duration limit, const tovane::clock& clock) {
  // Runs on the listener's strand, where its sockets and deadline are made too.
  auto strand = listener.acceptor.get_executor();
  // The strand was copied out first because the arguments here move the listener away.
  auto outcome = co_await asio::co_spawn(
      strand, serve_callbacks_spawned(std::move(listener), std::move(state), limit, clock), asio::use_awaitable);
  co_return std::move(*outcome);
}

}  // namespace tovane::hub::oidc
