#pragma once
// The project's one HTTP client: HTTP/1.1 over TCP or TLS, on Asio coroutines. Every call opens
// its own connection and closes it at the end; nothing is pooled or cached between calls. Each call
// is one exchange read as a stream (open_exchange); the fetch calls hand its head and body pieces to
// handlers or collect the body. Interim 1xx heads are skipped.
//
// Failure texts are one line: a class text ("builder error", "error sending request",
// "error following redirect", "error decoding response body"), then " for url ({url})" when the
// URL is known. The underlying cause (refused connection, pin mismatch, time-out) is not shown.

#include <functional>
#include <memory>
#include <optional>
#include <string>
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
boost::asio::awaitable<result<http_response>> fetch_stream(boost::asio::any_io_executor executor, http_request request,
                                                           head_handler on_head, chunk_handler on_chunk);

// Sends a request and reads only the response head (body empty): the transfer ends there, so the
// body, however long or slow, is never read.
boost::asio::awaitable<result<http_response>> fetch_head(boost::asio::any_io_executor executor, http_request request);

// Sends a request; fails only when no reply head arrives. A body cut off after the head is
// reported in body_error with the empty body.
boost::asio::awaitable<result<http_reply>> fetch_reply(boost::asio::any_io_executor executor, http_request request);

// Pulls a request body piece by piece: the next piece, nothing at its end, or a failure text.
using body_source = std::function<boost::asio::awaitable<result<std::optional<std::string>>>()>;

// The body of a response whose head has arrived, read piece by piece: nothing is read ahead of
// the caller. Destroying it closes the connection and abandons a request body still going out.
class response_body {
 public:
  virtual ~response_body() = default;
  // The next piece (valid until the next call), nothing at the end, or the failure text
  // ("error decoding response body for url (…)").
  virtual boost::asio::awaitable<result<std::optional<std::string_view>>> next() = 0;
  // Whether the whole body has been read, so that the next call answers its end without waiting.
  virtual bool finished() const { return false; }
};

struct streamed_response {
  http_response head;
  std::unique_ptr<response_body> body;
};

// Lets another coroutine on the exchange's strand end an exchange: while it waits for its head, and
// after it while the response body is read or the request body still goes out.
class exchange_cancel {
 public:
  // Closes the exchange's connection, now or as soon as it exists; nothing once it has closed.
  void cancel();

 private:
  friend struct exchange_access;
  bool cancelled_ = false;
  std::function<void()> close_;
};

// Sends the request and, with a source, a body pulled from it and sent chunked, and answers once a
// final response head has arrived (interim 1xx heads are skipped) while the body may still be going
// out. Runs on the calling coroutine's executor without a hop: that executor must be a strand.
// Failures before the head: "builder error …" or "error sending request for url (…)".
boost::asio::awaitable<result<streamed_response>> open_exchange(http_request request, std::optional<body_source> source,
                                                                std::shared_ptr<exchange_cancel> cancel = nullptr);

}  // namespace tovane::net
