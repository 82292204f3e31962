#pragma once
// The sign-in's redirect listener: HTTP/1.1 on 127.0.0.1 with a port the system picks, serving one
// connection at a time until the browser brings back a code or a cancellation with the right state.
// It reads only the request line of each head and answers each connection at most once.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "base/clock.hpp"
#include "base/result.hpp"
#include "hub/oidc/callback_judging.hpp"

namespace tovane::hub::oidc {

struct callback_listener {
  boost::asio::ip::tcp::acceptor acceptor;
  std::uint16_t port = 0;
};

// Binds 127.0.0.1 on a port the system picks and listens; fails with the system's text.
result<callback_listener> open_callback_listener(boost::asio::any_io_executor executor);

// The head of one request: bytes until a blank line, the peer's close or the size limit, all within
// 5 s (nominal, on the clock); none when they are not UTF-8.
boost::asio::awaitable<std::optional<std::string>> read_request(boost::asio::ip::tcp::socket& socket,
                                                                const tovane::clock& clock);

// Serves connections until a code (answered), a cancellation ("Inloggen is geannuleerd."), the
// limit passing while none is pending ("Het inloggen duurde te lang. Probeer het opnieuw.") or a
// failed accept (the system's text). The listener is closed when it returns.
boost::asio::awaitable<result<std::string>> wait_for_callback(callback_listener listener, std::string state,
                                                              tovane::clock::duration limit,
                                                              const tovane::clock& clock);

}  // namespace tovane::hub::oidc
