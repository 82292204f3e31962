#include "hub/proxy/proxy_accept_loop.hpp"

#include <chrono>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "hub/proxy/proxy_connection.hpp"
#include "hub/server_monitor.hpp"

// GCC 12 takes the coroutine frame's own operator delete for a mismatch with its operator new
// when optimising; the pair is asio's and matches.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace tovane::hub {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

asio::awaitable<void> proxy_accept_loop(tcp::acceptor listener, std::shared_ptr<ProxyState> state,
                                        std::shared_ptr<proxy_task> run, asio::any_io_executor pool,
                                        const tovane::clock& clock) {
  constexpr auto tuple_awaitable = asio::as_tuple(asio::use_awaitable);
  auto executor = co_await asio::this_coro::executor;
  auto acceptor = std::make_shared<tcp::acceptor>(std::move(listener));
  run->on_abort([acceptor, executor] {
    asio::post(executor, [acceptor] {
      boost::system::error_code ignored;
      acceptor->close(ignored);
    });
  });
  if (run->aborted() || !acceptor->is_open()) co_return;

  asio::co_spawn(asio::make_strand(pool), monitor_team_server(state, clock, run), asio::detached);
  const unsigned short port = acceptor->local_endpoint().port();
  asio::steady_timer pause(executor);
  for (;;) {
    auto [ec, socket] = co_await acceptor->async_accept(asio::make_strand(pool), tuple_awaitable);
    if (!acceptor->is_open() || run->aborted()) co_return;
    if (ec) {
      // Out of descriptors, say: wait a moment instead of spinning on the same error.
      pause.expires_after(clock.real(std::chrono::milliseconds(50)));
      co_await pause.async_wait(tuple_awaitable);
      continue;
    }
    auto connection_executor = socket.get_executor();
    asio::co_spawn(connection_executor, proxy_connection(std::move(socket), state, port), asio::detached);
  }
}

}  // namespace tovane::hub
