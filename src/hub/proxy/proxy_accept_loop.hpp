#pragma once
// The accept loop of one proxy run: starts the run's server monitor once, then serves every
// accepted connection on a strand of its own until the loop is cancelled.

#include <memory>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "base/clock.hpp"
#include "hub/proxy/proxy_state.hpp"
#include "hub/proxy/task_list.hpp"

namespace tovane::hub {

// Runs on the listener's strand as a task of run, the list in which it starts the monitor; pool is
// the runtime on which the monitor and the connections get strands of their own. Every accepted
// connection runs as a task of connections, or is dropped once that list is cancelled. Its
// cancellation ends the loop, which closes the listener; open connections keep serving.
boost::asio::awaitable<void> proxy_accept_loop(boost::asio::ip::tcp::acceptor listener,
                                               std::shared_ptr<ProxyState> state, std::shared_ptr<task_list> run,
                                               std::shared_ptr<task_list> connections,
                                               boost::asio::any_io_executor pool, const tovane::clock& clock);

}  // namespace tovane::hub
