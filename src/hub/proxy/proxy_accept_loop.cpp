#include "hub/proxy/proxy_accept_loop.hpp"

#include <chrono>
#include <exception>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "framework/spawn_logged.hpp"
#include "hub/proxy/proxy_connection.hpp"
#include "hub/proxy/server_monitor.hpp"
#include "net/cloexec_socket.hpp"

namespace tovane::hub {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

asio::awaitable<void> proxy_accept_loop(tcp::acceptor listener, std::shared_ptr<ProxyState> state,
                                        std::shared_ptr<stop_handle> run,
                                        std::shared_ptr<proxy_connections> connections, asio::any_io_executor pool,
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

  framework::spawn_logged(asio::make_strand(pool), monitor_team_server(state, clock, run), "team server monitor");
  const unsigned short port = acceptor->local_endpoint().port();
  asio::steady_timer pause(executor);
  for (;;) {
    tcp::socket socket(asio::make_strand(pool));
    const auto ec = co_await net::accept_socket(*acceptor, socket);
    if (!acceptor->is_open() || run->aborted()) co_return;
    if (ec) {
      // Out of descriptors, say: wait a moment instead of spinning on the same error.
      pause.expires_after(clock.real(std::chrono::milliseconds(50)));
      co_await pause.async_wait(tuple_awaitable);
      continue;
    }
    // Joining the set under the run's lock: a connection either joins before an abort, so that a
    // close of the set that follows the abort reaches it, or is dropped here.
    std::shared_ptr<proxy_connections::entry> entry;
    const auto socket_executor = socket.get_executor();
    run->run_unless_aborted([&] { entry = proxy_connections::add(connections, socket_executor); });
    if (!entry) co_return;
    // The task is bound to the entry's cancellation on its own strand, where the entry is closed.
    asio::post(entry->strand(), [entry, socket = std::move(socket), state, port]() mutable {
      if (entry->closing()) return;
      asio::co_spawn(entry->strand(), proxy_connection(std::move(socket), std::move(state), port),
                     asio::bind_cancellation_slot(entry->slot(), [entry](std::exception_ptr) {}));
    });
  }
}

}  // namespace tovane::hub
