#pragma once
// A scriptable HTTP or HTTPS server on 127.0.0.1 (port 0) for tests: a route table of scripted
// replies (delays, stalls mid-body, closes without reply, redirects, chunked bodies), a request log
// and connection counters. It runs on a thread of its own and stops on destruction.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "json/value.hpp"

namespace tovane::kit {

class test_certificate;

using header_pairs = std::vector<std::pair<std::string, std::string>>;

// One scripted answer.
struct scripted_reply {
  unsigned status = 200;
  header_pairs headers;
  std::string body;
  // Wait before answering at all.
  std::chrono::milliseconds delay{0};
  // Close the connection without answering.
  bool close_without_reply = false;
  // Send the head and this many body bytes (with the full length announced), then stall until the server stops.
  std::optional<std::size_t> stall_after;
  // Send the body in these pieces with chunked transfer coding, waiting chunk_delay before each.
  std::vector<std::string> chunks;
  std::chrono::milliseconds chunk_delay{0};
  // Send those pieces as plain body bytes under their whole length announced, not chunked.
  bool chunks_with_length = false;
  // Announce no length and end the body by closing the connection.
  bool close_delimited = false;
  // Break the connection off instead of finishing: after stall_after bytes, or after the chunks
  // without the final empty chunk.
  bool break_off = false;
  // A body of this many filler bytes (with its length announced), written piece by piece.
  std::optional<std::size_t> filler_body;
  // A chunked body of filler that never ends: pieces are written until the client hangs up.
  bool endless_body = false;

  // Write exactly these bytes as the whole answer, then close the connection.
  std::optional<std::string> raw;
  // Answer nothing; wait until the client closes the connection, count it in early_closes() and
  // mark the request closed early.
  bool wait_for_client_close = false;
  // After the chunks, hold the body open without the final empty chunk until the client hangs up
  // (marked closed early).
  bool hold_after_chunks = false;

  static scripted_reply text(unsigned status, std::string body, std::string content_type = "text/plain");
  static scripted_reply json(unsigned status, const json::value& body);
  static scripted_reply redirect(unsigned status, std::string location);
};

// One request as the server received it.
struct logged_request {
  std::string method;
  std::string target;  // path and query as sent
  std::string path;    // target without the query
  header_pairs headers;
  std::string body;
  // For filler bodies and stalls: the body bytes written to the client's connection.
  std::size_t body_bytes_taken = 0;
  // The client hung up before the reply was complete (during a delay, a wait for its close, a stall
  // or a long body): the exchange's connection was closed by the client.
  bool client_closed_early = false;
  // The server's number for the request, counting from 1 in order of arrival.
  std::size_t serial = 0;
  // The first value of a header, names compared without case.
  std::optional<std::string> header(std::string_view name) const;
  // How many fields with this name (without case) arrived.
  std::size_t header_count(std::string_view name) const;
  // The method and target, then each field as "name: value" in arrival order, one per line.
  std::string head() const;
};

struct server_options {
  // Serve HTTPS with this certificate (kept alive by the caller); null serves plain HTTP.
  const test_certificate* certificate = nullptr;
  // Offer TLS 1.2 only.
  bool tls12_only = false;
  // Listen on this port (fixed ports only inside a private network namespace); 0 picks a free one.
  unsigned short port = 0;
};

using route_handler = std::function<scripted_reply(const logged_request&)>;

class loopback_server {
 public:
  explicit loopback_server(server_options options = {});
  ~loopback_server();
  loopback_server(const loopback_server&) = delete;
  loopback_server& operator=(const loopback_server&) = delete;

  unsigned short port() const;
  // "http://127.0.0.1:PORT" or "https://127.0.0.1:PORT", without a trailing slash.
  std::string base_url() const;
  // base_url() followed by the path.
  std::string url(std::string_view path) const;

  // Answers requests with this method and path (query ignored) with the reply; replaces an earlier route.
  void route(std::string method, std::string path, scripted_reply reply);
  void route(std::string method, std::string path, route_handler handler);
  // Answers the listed replies in turn; the last one repeats.
  void route_sequence(std::string method, std::string path, std::vector<scripted_reply> replies);
  // Unrouted requests get 404 with an empty body unless this is set.
  void fallback(route_handler handler);

  // Every complete request received so far, in order.
  std::vector<logged_request> requests() const;
  // Requests to one path.
  std::vector<logged_request> requests_to(std::string_view path) const;
  // Connections accepted so far.
  std::size_t connections() const;
  // Clients that closed while a wait_for_client_close reply held their request.
  std::size_t early_closes() const;
  // TLS handshakes that failed (the client refused the certificate, or no common protocol).
  std::size_t failed_handshakes() const;
  // TLS handshakes that resumed an earlier session (the server keeps sessions and issues tickets).
  std::size_t resumed_handshakes() const;
  // ALPN protocol lists offered by clients, one per handshake, comma-joined.
  std::vector<std::string> alpn_offers() const;
  // Waits until at least n requests were received or the deadline passes.
  bool wait_for_requests(std::size_t n, std::chrono::milliseconds deadline) const;
  // Forgets the request log.
  void clear_log();

  struct impl;

 private:
  std::unique_ptr<impl> impl_;
};

}  // namespace tovane::kit
