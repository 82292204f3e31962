#pragma once
// The request and response values of the project's one HTTP client.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "json/value.hpp"
#include "net/client_tls_context.hpp"

struct ssl_ctx_st;

namespace tovane::net {

using duration = std::chrono::steady_clock::duration;

// The most fetch and fetch_reply keep of a body in memory unless the request sets its own limit.
inline constexpr std::size_t default_body_limit = 16 * 1024 * 1024;

// Whether a response status is a success: 200 to 299.
constexpr bool is_success(unsigned status) { return status >= 200 && status <= 299; }

// One header field; names keep their spelling, repeated names are kept in order.
struct header_field {
  std::string name;
  std::string value;
  // Kept out of diagnostics (authorization values).
  bool sensitive = false;
};

using header_list = std::vector<header_field>;

// The first value of a header, names compared without case.
std::optional<std::string_view> find_header(const header_list& headers, std::string_view name);

// Whether text is an HTTP token (a method or a field name): one or more ASCII letters, digits and
// "!#$%&'*+-.^_`|~", whatever the locale.
bool is_http_token(std::string_view text);

// Whether a header value may be sent: tab and the bytes 32..126 and 128..255 only.
bool is_valid_header_value(std::string_view value);

// TLS settings of a request to an https URL. Without them the system's trust store and a
// host-name check verify the server. Set the fields before the first request that uses them: the
// context made from them then serves every connection of every request sharing this setup (on
// its thread, where the setup asks for a context per thread).
struct tls_config {
  // Prepares the client context (versions, suites, certificate verifier) once per setup; its
  // failure text fails the request as "error sending request".
  std::function<result<void>(ssl_ctx_st* context)> configure;
  // Application protocols offered by ALPN, in order; empty offers none.
  std::vector<std::string> alpn;
  // Without configure: PEM certificates trusted in place of the system's store (test servers).
  std::string trusted_pem;
  // One context per thread that connects with this setup, so that threads shaking hands at once
  // do not share one context's counters and references. For a setup that many threads use at once.
  bool context_per_thread = false;
  // The context made from the fields above, filled in by the client on first use.
  client_tls_context context;
};

// A request. Built as a value; fetch() checks it and reports a construction fault as "builder error".
struct http_request {
  std::string method = "GET";
  std::string url;
  header_list headers;
  std::string body;
  // One deadline for the whole request, from connecting to the end of the body; none waits forever.
  std::optional<duration> timeout;
  // Deadline for connecting (TCP and TLS together).
  std::optional<duration> connect_timeout;
  // Deadline for the response head, then for each further piece of the body.
  std::optional<duration> read_timeout;
  // How many redirects are followed; 0 hands a 3xx answer to the caller as it came.
  int max_redirects = 0;
  // The most a call reads of a body; a longer body fails as one cut off. None leaves it to the
  // call: fetch and fetch_reply keep to default_body_limit, open_exchange reads any size (the
  // proxy's relay), fetch_stream's handlers decide.
  std::optional<std::size_t> body_limit;
  // TLS settings for https URLs; shared so that one setup serves several requests.
  std::shared_ptr<const tls_config> tls;
  // A construction fault carried by the request (a refused header value); sending it fails.
  std::optional<std::string> build_error;

  // Appends a header; a value with a forbidden byte is not added and marks the request as faulty.
  http_request& add_header(std::string name, std::string value, bool sensitive = false);
  // Appends "authorization: Bearer {token}", marked sensitive.
  http_request& bearer(std::string_view token);
  // Sets a compact JSON body with content-type "application/json".
  http_request& json_body(const json::value& value);
};

// A response: status line, header fields and (for fetch) the whole body.
struct http_response {
  unsigned status = 0;
  std::string reason;
  header_list headers;
  std::string body;

  std::optional<std::string_view> header(std::string_view name) const { return find_header(headers, name); }
};

// A reply whose head arrived: the body, or the text of the failure that cut the body off.
struct http_reply {
  http_response response;
  std::optional<std::string> body_error;
};

}  // namespace tovane::net
