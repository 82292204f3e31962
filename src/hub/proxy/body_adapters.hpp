#pragma once
// The two body adapters between the page-facing server and the HTTP client: a page's request body
// handed to the client as its body source, and a team server's response body handed to the page
// as a ProxyBody. Data passes as it arrives; trailers never pass; failures become failure texts.

#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "base/result.hpp"
#include "hub/proxy/proxy_answer.hpp"
#include "net/http_client.hpp"

namespace tovane::hub {

// A page's request body as the connection reads it: the next data piece, nothing at its end, or the
// text of the read failure. Trailers are consumed by the reader and never delivered.
class incoming_body {
 public:
  virtual ~incoming_body() = default;
  virtual boost::asio::awaitable<result<std::optional<std::string>>> next() = 0;
};

// The team server's body as the body of the page's answer.
class UpstreamResponseBody {
 public:
  explicit UpstreamResponseBody(std::unique_ptr<net::response_body> source) : source_(std::move(source)) {}
  boost::asio::awaitable<body_frame> next();

 private:
  std::unique_ptr<net::response_body> source_;
};

// Factories of the two adapters.
net::body_source request_body_stream(std::shared_ptr<incoming_body> source);
ProxyBody response_body_stream(std::unique_ptr<net::response_body> source);

}  // namespace tovane::hub
