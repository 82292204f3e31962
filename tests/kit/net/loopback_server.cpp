/*
 * Runs an HTTP/1.1 server, with or without TLS, on a thread of its own. An accept loop starts one
 * coroutine per connection, which does the handshake if there is a certificate, then reads
 * requests in turn, logs each one, looks up its scripted reply and plays it out. All connections
 * share that one thread, so a route handler that blocks holds up the others. Test threads reach
 * the routes, log and counters under the same mutex as the server thread, and a condition variable
 * wakes those waiting for requests.
 */
#include "net/loopback_server.hpp"

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <openssl/ssl.h>

#include "base/text.hpp"
#include "net/test_certificate.hpp"

namespace tovane::kit {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
// Completions return their error code as the first tuple element instead of throwing, so a client
// that hangs up is an ordinary result in the coroutines below.
constexpr auto tuple_awaitable = asio::as_tuple(asio::use_awaitable);

bool has_header(const header_pairs& headers, std::string_view name) {
  return std::any_of(headers.begin(), headers.end(),
                     [&](const auto& h) { return equals_ascii_case_blind(h.first, name); });
}

// framing is either empty or whole header lines, each with its own line end; the line end added
// after it makes the blank line that closes the head.
std::string head_text(const scripted_reply& reply, const std::string& framing) {
  std::ostringstream out;
  out << "HTTP/1.1 " << reply.status << " " << http::obsolete_reason(static_cast<http::status>(reply.status)) << "\r\n";
  for (const auto& [name, value] : reply.headers) out << name << ": " << value << "\r\n";
  out << framing << "\r\n";
  return out.str();
}

// "abc" becomes "3\r\nabc\r\n", the size being in hexadecimal. An empty piece would give
// "0\r\n\r\n", which a client reads as the end of the body.
std::string chunk_text(std::string_view data) {
  std::ostringstream out;
  out << std::hex << data.size() << "\r\n" << data << "\r\n";
  return out.str();
}

}  // namespace

scripted_reply scripted_reply::text(unsigned status, std::string body, std::string content_type) {
  scripted_reply r;
  r.status = status;
  r.body = std::move(body);
  r.headers.emplace_back("content-type", std::move(content_type));
  return r;
}

scripted_reply scripted_reply::json(unsigned status, const json::value& body) {
  return text(status, body.dump(), "application/json");
}

scripted_reply scripted_reply::redirect(unsigned status, std::string location) {
  scripted_reply r;
  r.status = status;
  r.headers.emplace_back("location", std::move(location));
  return r;
}

std::optional<std::string> logged_request::header(std::string_view name) const {
  for (const auto& [n, v] : headers)
    if (equals_ascii_case_blind(n, name)) return v;
  return std::nullopt;
}

std::size_t logged_request::header_count(std::string_view name) const {
  return static_cast<std::size_t>(std::count_if(headers.begin(), headers.end(),
                                                [&](const auto& h) { return equals_ascii_case_blind(h.first, name); }));
}

std::string logged_request::head() const {
  std::string text = method + " " + target + "\n";
  for (const auto& [n, v] : headers) text += n + ": " + v + "\n";
  return text;
}

// The mutex guards the members from routes down to alpn_offers. The sockets and timers of running
// sessions are used on the server thread alone.
struct loopback_server::impl {
  // Declared first so that it is destroyed last, after the sessions it still holds.
  asio::io_context io;
  tcp::acceptor acceptor{io};
  std::optional<ssl::context> tls;
  std::thread thread;

  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  struct route_entry {
    route_handler handler;
  };
  std::map<std::pair<std::string, std::string>, route_entry> routes;
  route_handler fallback;
  std::vector<logged_request> log;
  std::size_t connections = 0;
  // Source of the serials. It keeps counting when the log is cleared, so a serial is not used
  // twice.
  std::size_t received = 0;
  std::size_t failed_handshakes = 0;
  std::size_t resumed_handshakes = 0;
  std::size_t early_closes = 0;
  std::vector<std::string> alpn_offers;

  // The handler is copied under the lock and called after its release. It may therefore call
  // route() or requests() on this server without deadlock, and replacing its route meanwhile does
  // not destroy the copy being run.
  scripted_reply answer(const logged_request& request) {
    route_handler handler;
    {
      std::lock_guard lock(mutex);
      auto it = routes.find({request.method, request.path});
      if (it != routes.end())
        handler = it->second.handler;
      else
        handler = fallback;
    }
    if (!handler) return scripted_reply::text(404, "");
    return handler(request);
  }

  // Runs before the reply is chosen, so a test can be woken for a request whose answer is still
  // being delayed or held back.
  std::size_t record(logged_request request) {
    std::size_t serial = 0;
    {
      std::lock_guard lock(mutex);
      serial = ++received;
      request.serial = serial;
      log.push_back(std::move(request));
    }
    changed.notify_all();
    return serial;
  }

  // Notes how much of the reply the client took and whether it hung up first.
  void settle(std::size_t serial, std::size_t body_bytes, bool closed_early) {
    {
      std::lock_guard lock(mutex);
      // Searches from the newest entry, where a request still being answered is likely to be. If
      // the log was cleared in the meantime nothing matches and the outcome is dropped.
      for (auto it = log.rbegin(); it != log.rend(); ++it) {
        if (it->serial != serial) continue;
        it->body_bytes_taken = body_bytes;
        it->client_closed_early = closed_early;
        break;
      }
    }
    changed.notify_all();
  }

  // Waits for the time to pass; answers true when the client hung up before (it sends nothing
  // while it waits for a reply, so anything readable is its close or its TLS closing alert).
  asio::awaitable<bool> client_left_during(tcp::socket& socket, bool tls_connection,
                                           asio::steady_timer::duration wait) {
    using namespace asio::experimental::awaitable_operators;
    asio::steady_timer timer(io, wait);
    // The first of the two waits to complete cancels the other. Index 0 is the timer, index 1 the
    // socket becoming readable or failing.
    auto first =
        co_await (timer.async_wait(tuple_awaitable) || socket.async_wait(tcp::socket::wait_read, tuple_awaitable));
    if (first.index() == 0) co_return false;
    if (std::get<0>(std::get<1>(first))) co_return true;
    char probe = 0;
    beast::error_code ec;
    // Peeking leaves the byte in place for the next request read. Zero bytes mean the client
    // closed; under TLS the bytes are encrypted, so readable data of whatever kind counts as
    // leaving. The cancelled wait did not move the timer's expiry, so waiting again below lasts
    // just the remaining time.
    const std::size_t n = socket.receive(asio::buffer(&probe, 1), tcp::socket::message_peek, ec);
    if (ec || n == 0 || tls_connection) co_return true;
    // A plain request pipelined behind this one: keep waiting for the timer alone.
    co_await timer.async_wait(tuple_awaitable);
    co_return false;
  }

  // Writes filler until `size` bytes were sent (chunked and endless without one); answers the
  // bytes written and whether the client hung up first.
  template <class Stream>
  asio::awaitable<std::pair<std::size_t, bool>> write_filler(Stream& stream, std::optional<std::size_t> size) {
    const std::string piece(64 * 1024, 'x');
    const std::string chunk = chunk_text(piece);
    std::size_t sent = 0;
    for (;;) {
      std::size_t n = piece.size();
      // For a size of 100000 the pieces are 65536 and 34464 bytes, then n is 0 and the loop ends.
      // Without a size n stays 65536, and a failed write is the one way out.
      if (size) n = std::min(n, *size - sent);
      if (n == 0) co_return std::pair{sent, false};
      const auto data = size ? asio::buffer(piece.data(), n) : asio::buffer(chunk);
      auto [ec, written] = co_await asio::async_write(stream, data, tuple_awaitable);
      (void)written;
      if (ec) co_return std::pair{sent, true};
      // Counts filler bytes without the chunk framing. A write that fails partway adds nothing, so
      // the total can be lower than what reached the client.
      sent += n;
    }
  }

  // stream carries the HTTP bytes, encrypted or not; lowest is the TCP stream beneath it, used to
  // watch for the client leaving and to cut the connection directly.
  template <class Stream>
  asio::awaitable<void> serve_requests(Stream& stream, beast::tcp_stream& lowest) {
    // Lives across requests because a read may already have taken in the start of the next one.
    beast::flat_buffer buffer;
    for (;;) {
      // A parser handles a single message, so each request gets a new one. The raised limit admits
      // bodies up to 64 MiB; a larger one fails the read and ends the connection without a log
      // entry.
      http::request_parser<http::string_body> parser;
      parser.body_limit(64 * 1024 * 1024);
      auto [ec, n] = co_await http::async_read(stream, buffer, parser, tuple_awaitable);
      (void)n;
      if (ec) co_return;
      const auto& message = parser.get();
      logged_request request;
      request.method = std::string(message.method_string());
      request.target = std::string(message.target());
      // Without a '?' find gives npos and the whole target is kept; "/a?b=1" gives "/a".
      request.path = request.target.substr(0, request.target.find('?'));
      for (const auto& field : message)
        request.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
      request.body = message.body();
      const bool keep_alive = message.keep_alive();
      const bool head_only = request.method == "HEAD";
      const std::size_t serial = record(request);

      // The delay comes first and combines with the other behaviours. After it the first match
      // decides: waiting for the client's close, raw bytes, closing without reply, filler, chunks,
      // a body ended by close, and last the ordinary reply.
      scripted_reply reply = answer(request);
      if (reply.delay.count() > 0) {
        if (co_await client_left_during(lowest.socket(), tls.has_value(), reply.delay)) {
          settle(serial, 0, true);
          co_return;
        }
      }
      if (reply.wait_for_client_close) {
        char byte = 0;
        // Whatever the client still sends is read and thrown away; the loop ends on the read error
        // that its close brings.
        for (;;) {
          auto [rec, rn] = co_await stream.async_read_some(asio::buffer(&byte, 1), tuple_awaitable);
          (void)rn;
          if (rec) break;
        }
        {
          // Raised before the request is settled, so a test that sees the request marked as closed
          // early also finds it counted.
          std::lock_guard lock(mutex);
          ++early_closes;
        }
        settle(serial, 0, true);
        co_return;
      }
      if (reply.raw) {
        // The result of the write is not needed, as the connection is closed either way.
        co_await asio::async_write(stream, asio::buffer(*reply.raw), tuple_awaitable);
        beast::error_code ignored;
        lowest.socket().shutdown(tcp::socket::shutdown_both, ignored);
        lowest.socket().close(ignored);
        co_return;
      }
      if (reply.close_without_reply) {
        lowest.socket().close();
        co_return;
      }
      // HTTP allows no body in these cases; a client would take the extra bytes for the start of
      // the next response.
      const bool no_body = head_only || reply.status == 204 || reply.status == 304 || reply.status < 200;
      if (reply.filler_body || reply.endless_body) {
        // endless_body wins when both are set, which also means filler_body is read here just when
        // it holds a value.
        const std::string framing = reply.endless_body
                                        ? std::string("transfer-encoding: chunked\r\n")
                                        : "content-length: " + std::to_string(*reply.filler_body) + "\r\n";
        auto [wec, wn] = co_await asio::async_write(stream, asio::buffer(head_text(reply, framing)), tuple_awaitable);
        (void)wn;
        if (wec) {
          settle(serial, 0, true);
          co_return;
        }
        const auto [taken, left] = co_await write_filler(stream, reply.endless_body ? std::nullopt : reply.filler_body);
        settle(serial, taken, left);
        if (left) co_return;
      } else if (!reply.chunks.empty()) {
        // Pieces "ab" and "cde" go out either under "content-length: 5" or as the chunks
        // "2\r\nab\r\n" and "3\r\ncde\r\n".
        std::size_t length = 0;
        for (const auto& piece : reply.chunks) length += piece.size();
        const std::string framing = reply.chunks_with_length ? "content-length: " + std::to_string(length) + "\r\n"
                                                             : std::string("transfer-encoding: chunked\r\n");
        auto [wec, wn] = co_await asio::async_write(stream, asio::buffer(head_text(reply, framing)), tuple_awaitable);
        (void)wn;
        if (wec) co_return;
        std::size_t sent = 0;
        for (const auto& piece : reply.chunks) {
          // The delay also precedes the first piece, so the client gets the head by itself first.
          if (reply.chunk_delay.count() > 0) {
            asio::steady_timer timer(io, reply.chunk_delay);
            co_await timer.async_wait(tuple_awaitable);
          }
          const std::string framed = reply.chunks_with_length ? piece : chunk_text(piece);
          auto [cec, cn] = co_await asio::async_write(stream, asio::buffer(framed), tuple_awaitable);
          (void)cn;
          if (cec) co_return;
          sent += piece.size();
        }
        // Tested before break_off and so wins over it. The 24 hours are in effect endless: the
        // client's leaving or the server's stop ends the wait long before.
        if (reply.hold_after_chunks) {
          if (co_await client_left_during(lowest.socket(), tls.has_value(), std::chrono::hours(24)))
            settle(serial, sent, true);
          co_return;
        }
        if (reply.break_off) {
          lowest.socket().close();
          co_return;
        }
        // With an announced length the client knows the end by counting; chunked coding needs the
        // empty chunk.
        if (!reply.chunks_with_length) {
          auto [eec, en] = co_await asio::async_write(stream, asio::buffer(std::string("0\r\n\r\n")), tuple_awaitable);
          (void)en;
          if (eec) co_return;
        }
      } else if (reply.close_delimited) {
        std::string text = head_text(reply, "connection: close\r\n") + reply.body;
        co_await asio::async_write(stream, asio::buffer(text), tuple_awaitable);
        lowest.socket().shutdown(tcp::socket::shutdown_both);
        lowest.socket().close();
        co_return;
      } else {
        std::string framing;
        // A content-length among the reply's own headers is kept, which lets a test announce a
        // length of its choice. A HEAD request is told the length of the body it does not get.
        if (!has_header(reply.headers, "content-length") && !(reply.status == 204 || reply.status == 304))
          framing = "content-length: " + std::to_string(reply.body.size()) + "\r\n";
        std::string text = head_text(reply, framing);
        // A 10-byte body with stall_after 4 is announced as 10 bytes but sends 4, leaving the
        // client waiting for 6. substr copes with a stall_after beyond the end by taking the whole
        // body.
        if (!no_body) text += reply.stall_after ? reply.body.substr(0, *reply.stall_after) : reply.body;
        auto [wec, wn] = co_await asio::async_write(stream, asio::buffer(text), tuple_awaitable);
        (void)wn;
        if (wec) co_return;
        if (reply.stall_after && reply.break_off) {
          lowest.socket().close();
          co_return;
        }
        if (reply.stall_after) {
          // Holds the connection open without finishing the body until the client leaves or the
          // server stops.
          const std::size_t sent = no_body ? 0 : std::min(*reply.stall_after, reply.body.size());
          if (co_await client_left_during(lowest.socket(), tls.has_value(), std::chrono::hours(24)))
            settle(serial, sent, true);
          co_return;
        }
      }
      // Reached by replies that were sent in full. If the client asked for no further requests,
      // the sending side is shut so that it sees the end after the last byte; otherwise the loop
      // reads the next request.
      if (!keep_alive) {
        beast::error_code ignored;
        lowest.socket().shutdown(tcp::socket::shutdown_send, ignored);
        co_return;
      }
    }
  }

  asio::awaitable<void> serve_connection(tcp::socket socket) {
    beast::tcp_stream plain(std::move(socket));
    if (!tls) {
      co_await serve_requests(plain, plain);
      co_return;
    }
    beast::ssl_stream<beast::tcp_stream> stream(std::move(plain), *tls);
    auto [ec] = co_await stream.async_handshake(ssl::stream_base::server, tuple_awaitable);
    // A client that rejects the certificate ends up here: it is counted and waiters are woken, but
    // no request is logged.
    if (ec) {
      {
        std::lock_guard lock(mutex);
        ++failed_handshakes;
      }
      changed.notify_all();
      co_return;
    }
    // Counted before the first request is read, so a test that has its reply already sees the
    // resumption.
    if (SSL_session_reused(stream.native_handle()) == 1) {
      std::lock_guard lock(mutex);
      ++resumed_handshakes;
    }
    co_await serve_requests(stream, beast::get_lowest_layer(stream));
  }

  asio::awaitable<void> accept_loop() {
    for (;;) {
      auto [ec, socket] = co_await acceptor.async_accept(tuple_awaitable);
      // Cancelling or closing the acceptor ends the loop. Other errors, such as a connection
      // dropped before it was accepted, must not stop later clients from being served.
      if (ec == asio::error::operation_aborted || !acceptor.is_open()) co_return;
      if (ec) continue;
      {
        std::lock_guard lock(mutex);
        ++connections;
      }
      changed.notify_all();
      // Detached, so the loop goes straight back to accepting while sessions take turns on the
      // same thread.
      asio::co_spawn(io, serve_connection(std::move(socket)), asio::detached);
    }
  }

  // The offer is a run of names, each after a length byte: 2 "h2" 8 "http/1.1" is read at offsets
  // 0 and 3, ends at 12 and is logged as "h2,http/1.1". OpenSSL lets the chosen name point into
  // the client's list, so nothing is copied. Without "http/1.1" the handshake goes on with no
  // protocol agreed. A client that sends no ALPN extension does not get here and leaves no entry.
  static int select_alpn(SSL*, const unsigned char** out, unsigned char* out_len, const unsigned char* in,
                         unsigned int in_len, void* arg) {
    auto* self = static_cast<impl*>(arg);
    std::string offered;
    bool has_http11 = false;
    for (unsigned i = 0; i < in_len;) {
      const unsigned len = in[i];
      const std::string name(reinterpret_cast<const char*>(in + i + 1), len);
      offered += (offered.empty() ? "" : ",") + name;
      if (name == "http/1.1") {
        has_http11 = true;
        *out = in + i + 1;
        *out_len = static_cast<unsigned char>(len);
      }
      i += 1 + len;
    }
    {
      std::lock_guard lock(self->mutex);
      self->alpn_offers.push_back(offered);
    }
    return has_http11 ? SSL_TLSEXT_ERR_OK : SSL_TLSEXT_ERR_NOACK;
  }
};

// TLS is set up and the port is listening before the thread starts, so clients can connect as soon
// as the constructor returns, and a failed bind throws while there is no thread to join.
loopback_server::loopback_server(server_options options) : impl_(std::make_unique<impl>()) {
  if (options.certificate) {
    impl_->tls.emplace(ssl::context::tls_server);
    auto& ctx = *impl_->tls;
    ctx.use_certificate_chain(asio::buffer(options.certificate->certificate_pem()));
    ctx.use_private_key(asio::buffer(options.certificate->key_pem()), ssl::context::pem);
    SSL_CTX_set_min_proto_version(ctx.native_handle(), TLS1_2_VERSION);
    // With the minimum set above, this leaves TLS 1.2 as the one version on offer.
    if (options.tls12_only) SSL_CTX_set_max_proto_version(ctx.native_handle(), TLS1_2_VERSION);
    SSL_CTX_set_alpn_select_cb(ctx.native_handle(), &impl::select_alpn, impl_.get());
  }
  tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), options.port);
  impl_->acceptor.open(endpoint.protocol());
  // A fixed port must be free again at once after an earlier server on it stopped.
  impl_->acceptor.set_option(tcp::acceptor::reuse_address(true));
  impl_->acceptor.bind(endpoint);
  impl_->acceptor.listen();
  // Must come before run(), which returns at once when the context has no work; the pending accept
  // then keeps it running.
  asio::co_spawn(impl_->io, impl_->accept_loop(), asio::detached);
  impl_->thread = std::thread([this] { impl_->io.run(); });
}

// Stopping makes run() return even while sessions are suspended in long stalls. The join must come
// before the acceptor is touched, since the server thread uses it until then. Suspended sessions
// are destroyed with the io_context.
loopback_server::~loopback_server() {
  impl_->io.stop();
  impl_->thread.join();
  beast::error_code ignored;
  impl_->acceptor.close(ignored);
}

// Asks the socket, not the options, so it gives the real port when 0 was requested.
unsigned short loopback_server::port() const { return impl_->acceptor.local_endpoint().port(); }

std::string loopback_server::base_url() const {
  return std::string(impl_->tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(port());
}

std::string loopback_server::url(std::string_view path) const { return base_url() + std::string(path); }

void loopback_server::route(std::string method, std::string path, scripted_reply reply) {
  // Fixed replies become handlers too, so the table holds one kind of entry and each request gets
  // its own copy of the reply.
  route(std::move(method), std::move(path), [reply](const logged_request&) { return reply; });
}

void loopback_server::route(std::string method, std::string path, route_handler handler) {
  std::lock_guard lock(impl_->mutex);
  impl_->routes[{std::move(method), std::move(path)}] = impl::route_entry{std::move(handler)};
}

void loopback_server::route_sequence(std::string method, std::string path, std::vector<scripted_reply> replies) {
  // Shared because answer() copies the handler for every request; a counter held by value would
  // start from the same position each time.
  auto state = std::make_shared<std::pair<std::mutex, std::size_t>>();
  route(std::move(method), std::move(path), [state, replies = std::move(replies)](const logged_request&) {
    std::lock_guard lock(state->first);
    if (replies.empty()) return scripted_reply::text(404, "");
    // Two replies give the indexes 0, 1, 1, 1 and so on. The empty list is dealt with first
    // because size() - 1 would wrap around.
    const std::size_t i = std::min(state->second++, replies.size() - 1);
    return replies[i];
  });
}

// An empty handler brings back the 404.
void loopback_server::fallback(route_handler handler) {
  std::lock_guard lock(impl_->mutex);
  impl_->fallback = std::move(handler);
}

// Returns a snapshot: outcomes settled later show up in a new call, not in the copy.
std::vector<logged_request> loopback_server::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->log;
}

std::vector<logged_request> loopback_server::requests_to(std::string_view path) const {
  std::lock_guard lock(impl_->mutex);
  std::vector<logged_request> out;
  for (const auto& r : impl_->log)
    if (r.path == path) out.push_back(r);
  return out;
}

std::size_t loopback_server::connections() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->connections;
}

std::size_t loopback_server::early_closes() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->early_closes;
}

std::size_t loopback_server::failed_handshakes() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->failed_handshakes;
}

std::size_t loopback_server::resumed_handshakes() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->resumed_handshakes;
}

std::vector<std::string> loopback_server::alpn_offers() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->alpn_offers;
}

// Counts entries now in the log, so after clear_log() the count begins again from zero. The wait
// releases the mutex, which lets the server record meanwhile. It answers false if the deadline
// passes with too few.
bool loopback_server::wait_for_requests(std::size_t n, std::chrono::milliseconds deadline) const {
  std::unique_lock lock(impl_->mutex);
  return impl_->changed.wait_for(lock, deadline, [&] { return impl_->log.size() >= n; });
}

// Clears the entries alone; the connection, handshake and early-close counters and the ALPN offers
// keep their values.
void loopback_server::clear_log() {
  std::lock_guard lock(impl_->mutex);
  impl_->log.clear();
}

}  // namespace tovane::kit
