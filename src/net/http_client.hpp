#pragma once
// The project's one HTTP client: HTTP/1.1 over TCP or TLS, on Asio coroutines. Every call opens
// its own connection and closes it at the end; nothing is pooled or cached between calls.
//
// Failure texts are one line: a class text ("builder error", "error sending request",
// "error following redirect", "error decoding response body"), then " for url ({url})" when the
// URL is known. The underlying cause (refused connection, pin mismatch, time-out) is not shown.

#include <functional>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "net/http_types.hpp"

namespace tovane::net {

// Called once with the response head (body empty); answering false ends the transfer there.
using head_handler = std::function<bool(const http_response& head)>;
// Called with each piece of the body as it arrives; answering false ends the transfer there.
using chunk_handler = std::function<bool(std::string_view chunk)>;

// Sends a request and reads the whole response. Any status is a success; a failure is a text.
boost::asio::awaitable<result<http_response>> fetch(boost::asio::any_io_executor executor, http_request request);

// Sends a request and streams the body to on_chunk. Answers the head (body empty). A transfer
// stopped by a handler is a success.
boost::asio::awaitable<result<http_response>> fetch_stream(boost::asio::any_io_executor executor,
                                                           http_request request, head_handler on_head,
                                                           chunk_handler on_chunk);

// Sends a request; fails only when no reply head arrives. A body cut off after the head is
// reported in body_error with the empty body.
boost::asio::awaitable<result<http_reply>> fetch_reply(boost::asio::any_io_executor executor, http_request request);

}  // namespace tovane::net
