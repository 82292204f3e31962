/*
 * Gives the connection's writer one interface over text held in memory and a relayed server body.
 * The writer asks exact_size() first to choose the framing, then calls next() until a frame
 * reports the end, a failure or the last piece. The variant's active member decides how both calls
 * behave.
 */
#include "hub/proxy/proxy_answer.hpp"

#include <utility>

#include "hub/proxy/body_adapters.hpp"
#include "json/value.hpp"
#include "json/writer.hpp"

namespace tovane::hub {

ProxyBody ProxyBody::from_text(std::string text) {
  ProxyBody body;
  auto& state = std::get<text_state>(body.content_);
  state.owned = std::move(text);
  state.view = state.owned;
  return body;
}

ProxyBody ProxyBody::from_constant(std::string_view text) {
  ProxyBody body;
  // owned stays empty, which tells the move operations to leave the view on the constant.
  std::get<text_state>(body.content_).view = text;
  return body;
}

ProxyBody ProxyBody::relayed(std::unique_ptr<UpstreamResponseBody> source) {
  ProxyBody body;
  body.content_ = std::move(source);
  return body;
}

ProxyBody::ProxyBody(ProxyBody&& other) noexcept : content_(std::move(other.content_)) {
  // A moved owned string may change address; point the view at this object's copy again.
  if (auto* state = std::get_if<text_state>(&content_); state && !state->owned.empty()) state->view = state->owned;
}

ProxyBody& ProxyBody::operator=(ProxyBody&& other) noexcept {
  content_ = std::move(other.content_);
  if (auto* state = std::get_if<text_state>(&content_); state && !state->owned.empty()) state->view = state->owned;
  return *this;
}

// Defined here because the header only forward-declares UpstreamResponseBody, and unique_ptr needs
// the complete type to delete it.
ProxyBody::~ProxyBody() = default;

std::optional<std::size_t> ProxyBody::exact_size() const {
  if (const auto* state = std::get_if<text_state>(&content_)) return state->view.size();
  return std::nullopt;
}

boost::asio::awaitable<body_frame> ProxyBody::next() {
  if (auto* state = std::get_if<text_state>(&content_)) {
    // An empty text ends at once, without an empty data piece before it.
    if (state->sent || state->view.empty()) co_return body_frame{};
    state->sent = true;
    // last stays false, so the end comes from one more call.
    co_return body_frame{body_frame::kind::data, state->view, {}};
  }
  co_return co_await std::get<std::unique_ptr<UpstreamResponseBody>>(content_)->next();
}

proxy_answer proxy_error_response(std::string_view message) {
  // Going through a JSON value gets quotes and control characters in the message escaped.
  json::value body = json::value::object();
  body["error"] = "server_unreachable";
  body["message"] = std::string(message);
  proxy_answer answer{502, {{"content-type", "application/json"}}, ProxyBody::from_text(json::write_compact(body))};
  return answer;
}

}  // namespace tovane::hub
