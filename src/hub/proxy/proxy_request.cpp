/*
 * Takes one page request to one answer. proxy_request picks the server from a snapshot of the
 * state, gets the client for its certificate, builds the outgoing request with upstream_request
 * and waits for the exchange; relay_response then rebuilds the server's response for the page. A
 * missing client or a failed exchange becomes an answer as well, so the caller has no separate
 * error path. Both directions filter fields by a list of names, after in_header_map_order has
 * lower-cased and grouped them.
 */
#include "hub/proxy/proxy_request.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "hub/proxy/offline_answers.hpp"
#include "hub/team_client.hpp"
#include "net/http_types.hpp"

namespace tovane::hub {
namespace {

// Fields a page may not pass to the team server: hop-by-hop and framing fields, the page's own
// credentials, cookies and forwarding fields, and the client header the proxy sets itself.
// clang-format off
constexpr std::array<std::string_view, 22> dropped_request_fields = {
    "host", "te", "connection", "keep-alive", "proxy-connection", "proxy-authenticate", "proxy-authorization",
    "transfer-encoding", "trailer", "upgrade", "content-length", "origin", "cookie", "referer", "authorization",
    "forwarded", "via", "x-real-ip", "x-forwarded-for", "x-forwarded-host", "x-forwarded-proto", "x-tovane-client"};
// clang-format on

// Hop-by-hop and framing fields of a server's response; the page's connection frames its own.
// clang-format off
constexpr std::array<std::string_view, 10> dropped_response_fields = {
    "te", "trailer", "upgrade", "connection", "keep-alive", "content-length", "proxy-connection",
    "transfer-encoding", "proxy-authenticate", "proxy-authorization"};
// clang-format on

template <std::size_t N>
bool listed(const std::array<std::string_view, N>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

}  // namespace

chosen_upstream choose_upstream(const ProxyState& state) {
  // The snapshot is a copy, so moving a server out of it leaves the shared state intact.
  upstreams now = state.snapshot();
  if (now.failover.on_backup && now.backup) return {std::move(*now.backup), "backup"};
  return {std::move(now.primary), "primary"};
}

net::http_request upstream_request(const page_request& request, const Upstream& upstream, const pinned_client& client) {
  // No device headers yet: they are added after the page's fields have been filtered and copied.
  net::http_request out =
      team_request(client, upstream, request.method, path_and_query(request.target), device_headers::none);
  for (auto& field : in_header_map_order(request.fields)) {
    // The comparison is exact and the list is in lower case; it works because in_header_map_order
    // has lower-cased the name, so "Cookie" is dropped as "cookie".
    if (listed(dropped_request_fields, field.name)) continue;
    out.add_header(std::move(field.name), std::move(field.value));
  }
  add_device_headers(out, upstream, device_headers::key_then_client);
  return out;
}

proxy_answer relay_response(net::streamed_response response, std::string_view label, std::string_view name) {
  const unsigned status = response.head.status;
  // A status must have three digits: 99 and 1000 are both refused.
  bool valid = status >= 100 && status <= 999;
  net::header_list fields;
  for (auto& field : in_header_map_order(response.head.headers)) {
    if (listed(dropped_response_fields, field.name)) continue;
    // Dropped fields were skipped above, so a bad value in one of them does not spoil the
    // response; a single bad field among those kept does.
    if (!net::is_http_token(field.name) || !net::is_valid_header_value(field.value)) valid = false;
    fields.push_back(std::move(field));
  }
  if (!valid) return proxy_error_response("ongeldig antwoord");
  fields.push_back({"x-tovane-upstream", std::string(label)});
  fields.push_back({"x-tovane-upstream-name", header_safe_name(name)});
  return {status, std::move(fields), response_body_stream(std::move(response.body))};
}

boost::asio::awaitable<proxy_answer> proxy_request(std::shared_ptr<ProxyState> state, page_request request,
                                                   std::shared_ptr<net::exchange_cancel> cancel) {
  chosen_upstream chosen = choose_upstream(*state);
  auto client = state->pinned_clients.get(chosen.upstream.cert_fp);
  // Lets go of this coroutine's reference before the wait for the server, so that a long exchange
  // does not keep the run's state alive through it. The server and client were taken beforehand,
  // and state must not be used below.
  state.reset();
  if (!client) co_return proxy_error_response(client.error());
  const bool navigation = wants_html(request.method, request.fields);

  net::http_request outgoing = upstream_request(request, chosen.upstream, *client);
  std::optional<net::body_source> body;
  // Every method but GET and HEAD passes a body source, even when the page sent no content.
  if (request.method != "GET" && request.method != "HEAD") body = request_body_stream(request.body);
  auto response = co_await net::open_exchange(std::move(outgoing), std::move(body), std::move(cancel));
  if (!response) co_return unreachable_answer(response.error(), navigation);
  co_return relay_response(std::move(*response), chosen.label, chosen.upstream.name);
}

}  // namespace tovane::hub
