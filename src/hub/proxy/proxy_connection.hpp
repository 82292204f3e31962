#pragma once
// One page connection of the team proxy: HTTP/1.0 and 1.1 with persistent connections and no
// time-outs, the proxy's head limits, and each request run through proxy_request.

#include <memory>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "hub/proxy/proxy_state.hpp"

namespace tovane::hub {

// The largest request head (8,192 + 100 × 4,096 bytes), field count and target the proxy reads.
inline constexpr std::size_t max_head_bytes = 417'792;
inline constexpr std::size_t max_head_fields = 100;
inline constexpr std::size_t max_target_bytes = 65'534;

// Serves the connection until it ends; every failure ends it silently. Must run on a strand of its
// own; port is the proxy's own, which the "host" of every request must name.
boost::asio::awaitable<void> proxy_connection(boost::asio::ip::tcp::socket socket, std::shared_ptr<ProxyState> state,
                                              unsigned short port);

}  // namespace tovane::hub
