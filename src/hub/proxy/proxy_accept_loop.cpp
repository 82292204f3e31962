#include "hub/proxy/proxy_accept_loop.hpp"

#include <chrono>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "hub/proxy/server_monitor.hpp"
#include "net/cloexec_socket.hpp"

namespace tovane::hub {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

asio::awaitable<void> proxy_accept_loop(tcp::acceptor listener, std::shared_ptr<ProxyState> state,
                                        std::shared_ptr<task_list> run, std::shared_ptr<task_list> connections,
                                        asio::any_io_executor pool, const tovane::clock& clock,
                                        connection_server serve) {
  constexpr auto tuple_awaitable = asio::as_tuple(asio::use_awaitable);
  // The cancellation ends the wait in progress; once it came, every further wait would throw.
  const auto cancel = co_await asio::this_coro::cancellation_state;
  const auto cancelled = [&] { return cancel.cancelled() != asio::cancellation_type::none; };
  if (!listener.is_open()) co_return;
  // A run cancelled before its loop began starts no monitor.
  if (!run->spawn(asio::make_strand(pool), monitor_team_server(state, clock), "team server monitor")) co_return;

  const unsigned short port = listener.local_endpoint().port();
  asio::steady_timer pause(co_await asio::this_coro::executor);
  for (;;) {
    tcp::socket socket(asio::make_strand(pool));
    const auto ec = co_await net::accept_socket(listener, socket);
    // A connection accepted as the cancellation came is dropped.
    if (cancelled()) co_return;
    if (ec) {
      // Out of descriptors, say: wait a moment instead of spinning on the same error.
      pause.expires_after(clock.real(std::chrono::milliseconds(50)));
      co_await pause.async_wait(tuple_awaitable);
      if (cancelled()) co_return;
      continue;
    }
    // Once the connections were cancelled (the program's exit) the connection is dropped unserved.
    // A connection's failures end it without a line; only a surprise is logged.
    const auto strand = socket.get_executor();
    connections->spawn(strand, serve(std::move(socket), state, port), "team proxy connection");
  }
}

}  // namespace tovane::hub
