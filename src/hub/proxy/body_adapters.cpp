/*
 * Both adapters work on demand: each call of next() pulls one piece from the source.
 */
#include "hub/proxy/body_adapters.hpp"

#include <utility>

namespace tovane::hub {

boost::asio::awaitable<body_frame> UpstreamResponseBody::next() {
  auto piece = co_await source_->next();
  if (!piece) co_return body_frame{body_frame::kind::failure, {}, piece.error()};
  if (!*piece) co_return body_frame{};
  // finished() is asked after the piece was taken, so the final piece can carry the end and spare
  // the writer another wait.
  co_return body_frame{body_frame::kind::data, **piece, {}, source_->finished()};
}

net::body_source request_body_stream(std::shared_ptr<incoming_body> source) {
  return [source = std::move(source)] { return source->next(); };
}

ProxyBody response_body_stream(std::unique_ptr<net::response_body> source) {
  return ProxyBody::relayed(std::make_unique<UpstreamResponseBody>(std::move(source)));
}

}  // namespace tovane::hub
