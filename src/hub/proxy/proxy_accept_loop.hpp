#pragma once
// The accept loop of one proxy run: starts the run's server monitor once, then serves every
// accepted connection on a strand of its own until the loop is cancelled.

#include <memory>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "base/clock.hpp"
#include "hub/proxy/proxy_connection.hpp"
#include "hub/proxy/proxy_state.hpp"
#include "hub/proxy/task_list.hpp"

namespace tovane::hub {

// What serves one accepted page connection until it ends: proxy_connection's form.
using connection_server = boost::asio::awaitable<void> (*)(boost::asio::ip::tcp::socket, std::shared_ptr<ProxyState>,
                                                           unsigned short);

// Runs on the listener's strand as a task of run, the list in which it starts the monitor; pool is
// the runtime on which the monitor and the connections get strands of their own. Every accepted
// connection runs as a task of connections, served by serve, or is dropped once that list is
// cancelled; a connection task that ends by an exception is logged as "team proxy connection
// stopped: {error}". Its cancellation ends the loop, which closes the listener; open connections
// keep serving.
boost::asio::awaitable<void> proxy_accept_loop(boost::asio::ip::tcp::acceptor listener,
                                               std::shared_ptr<ProxyState> state, std::shared_ptr<task_list> run,
                                               std::shared_ptr<task_list> connections,
                                               boost::asio::any_io_executor pool, const tovane::clock& clock,
                                               connection_server serve = proxy_connection);

}  // namespace tovane::hub
