#pragma once
// The accept loop of one proxy run: starts the run's server monitor once, then serves every
// accepted connection on a strand of its own until the run is aborted.

#include <memory>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "base/clock.hpp"
#include "hub/proxy/proxy_connections.hpp"
#include "hub/proxy/proxy_state.hpp"
#include "hub/proxy/stop_handle.hpp"

namespace tovane::hub {

// Runs on the listener's strand; pool is the runtime on which the monitor and the connections get
// strands of their own. Every accepted connection joins the set until it ends. An abort closes the
// listener; open connections keep serving until the set is closed.
boost::asio::awaitable<void> proxy_accept_loop(boost::asio::ip::tcp::acceptor listener,
                                               std::shared_ptr<ProxyState> state, std::shared_ptr<stop_handle> run,
                                               std::shared_ptr<proxy_connections> connections,
                                               boost::asio::any_io_executor pool, const tovane::clock& clock);

}  // namespace tovane::hub
