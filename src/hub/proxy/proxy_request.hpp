#pragma once
// One page request through the proxy: choose the team server, forward the request with the
// device's credentials, and relay the answer or answer for an unreachable server.

#include <memory>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "hub/pin_verifier.hpp"
#include "hub/proxy/body_adapters.hpp"
#include "hub/proxy/proxy_answer.hpp"
#include "hub/proxy/request_rules.hpp"
#include "hub/proxy/proxy_state.hpp"
#include "net/http_client.hpp"

namespace tovane::hub {

// A request as the page-facing connection delivers it: fields with lower-case names in the order
// received; the body is read only when it is forwarded.
struct page_request {
  std::string method;
  std::string target;
  net::header_list fields;
  std::shared_ptr<incoming_body> body;
};

// The server a request goes to, with its label "primary" or "backup".
struct chosen_upstream {
  Upstream upstream;
  std::string_view label;
};

// The backup while the run is on it and one is known, else the primary, both read from one
// snapshot of the state. Any thread.
chosen_upstream choose_upstream(const ProxyState& state);

// The request to the team server: method, url + path and query, the page's fields less the dropped
// ones, then the Bearer key (when present) and the client header.
net::http_request upstream_request(const page_request& request, const Upstream& upstream, const pinned_client& client);

// The page's answer to a server's response: its status, its fields less the hop-by-hop ones, the two
// upstream fields, and its body streamed; "ongeldig antwoord" when it cannot be rebuilt.
proxy_answer relay_response(net::streamed_response response, std::string_view label, std::string_view name);

// Runs one request to its answer; never fails. Must run on the connection's strand; cancel lets the
// connection abandon the exchange while it waits for the server.
boost::asio::awaitable<proxy_answer> proxy_request(std::shared_ptr<ProxyState> state, page_request request,
                                                   std::shared_ptr<net::exchange_cancel> cancel);

}  // namespace tovane::hub
