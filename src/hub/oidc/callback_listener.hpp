#pragma once
// The sign-in's redirect listener: HTTP/1.1 on 127.0.0.1 with a port the system picks, serving one
// connection at a time until the browser brings back a code or a cancellation with the right state.
// It reads only the request line of each head and answers each connection at most once.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "base/clock.hpp"
#include "base/result.hpp"

namespace tovane::hub::oidc {

// The most one read takes, and the size from which no further read is made (so at most 9215 bytes).
inline constexpr std::size_t request_read_size = 1024;
inline constexpr std::size_t request_head_limit = 8192;
inline constexpr std::size_t max_code_size = 512;

// The verdict on one request.
struct callback_outcome {
  enum class kind { code, cancelled, status };
  kind verdict = kind::status;
  std::string code;     // for code
  unsigned status = 0;  // 400, 404 or 405 for status

  bool operator==(const callback_outcome&) const = default;
};

// Judges a request head (UTF-8 text) against the expected state. Pure; any thread.
callback_outcome judge_request(std::string_view request, std::string_view expected_state);

// The exact bytes answered for an outcome.
std::string reply_bytes(const callback_outcome& outcome);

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
