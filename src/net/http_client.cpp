#include "net/http_client.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/write.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include "base/text.hpp"
#include "net/client_tls_context.hpp"
#include "net/cloexec_socket.hpp"
#include "net/http_framing.hpp"
#include "net/url.hpp"

namespace tovane::net {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using steady = std::chrono::steady_clock;
using time_point = steady::time_point;
using error_code = boost::system::error_code;
constexpr auto tuple_awaitable = asio::as_tuple(asio::use_awaitable);

std::string for_url(std::string_view class_text, const std::string& url) {
  return std::string(class_text) + " for url (" + url + ")";
}

// The deadlines of one call: the whole request, and the per-step limits of long downloads.
struct timing {
  std::optional<time_point> whole;
  std::optional<duration> connect;
  std::optional<duration> read;

  std::optional<time_point> until(std::optional<duration> step) const {
    std::optional<time_point> out = whole;
    if (step) {
      const auto t = steady::now() + *step;
      if (!out || t < *out) out = t;
    }
    return out;
  }
};

void set_expiry(beast::tcp_stream& stream, std::optional<time_point> until) {
  if (until)
    stream.expires_at(*until);
  else
    stream.expires_never();
}

asio::awaitable<std::pair<error_code, tcp::resolver::results_type>> resolve(const http_url& url,
                                                                            std::optional<time_point> until) {
  using namespace asio::experimental::awaitable_operators;
  auto executor = co_await asio::this_coro::executor;
  tcp::resolver resolver(executor);
  const std::string port = std::to_string(url.port);
  if (!until) {
    auto [ec, results] = co_await resolver.async_resolve(url.host, port, tuple_awaitable);
    co_return std::pair{ec, results};
  }
  asio::steady_timer timer(executor, *until);
  auto first = co_await (resolver.async_resolve(url.host, port, tuple_awaitable) || timer.async_wait(tuple_awaitable));
  if (first.index() == 0) {
    auto [ec, results] = std::get<0>(first);
    co_return std::pair{ec, results};
  }
  co_return std::pair{error_code(asio::error::timed_out), tcp::resolver::results_type{}};
}

// The most one body read takes from the connection (Beast reads at most this much at a time),
// and the size of the piece handed on.
constexpr std::size_t body_read_size = 64 * 1024;
constexpr std::uint32_t response_head_limit = 64 * 1024;

bool follows(unsigned status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// One open connection to a server: plain TCP, or TLS over TCP with the context it was made from.
struct connection {
  std::shared_ptr<ssl::context> context;
  std::optional<beast::tcp_stream> plain;
  std::optional<beast::ssl_stream<beast::tcp_stream>> tls;

  beast::tcp_stream& lowest() { return tls ? beast::get_lowest_layer(*tls) : *plain; }
};

// Tries each address in turn, each on a close-on-exec socket opened here: Asio's range connect
// would open its own without the flag. The stream's expiry bounds all tries together.
asio::awaitable<bool> connect_any(beast::tcp_stream& stream, const tcp::resolver::results_type& endpoints) {
  for (const auto& entry : endpoints) {
    error_code ignored;
    stream.socket().close(ignored);
    if (open_socket(stream.socket(), entry.endpoint().protocol())) continue;
    auto [ec] = co_await stream.async_connect(entry.endpoint(), tuple_awaitable);
    if (!ec) co_return true;
    if (ec == beast::error::timeout || ec == asio::error::operation_aborted) co_return false;
  }
  co_return false;
}

// Resolves, connects and, for https, shakes hands; false on any failure.
asio::awaitable<bool> open_connection(connection& c, const http_url& url, const http_request& request,
                                      std::optional<time_point> connect_until) {
  auto executor = co_await asio::this_coro::executor;
  tcp::resolver::results_type endpoints;
  error_code address_error;
  const auto literal = asio::ip::make_address(url.host, address_error);
  if (!address_error) {
    endpoints =
        tcp::resolver::results_type::create(tcp::endpoint(literal, url.port), url.host, std::to_string(url.port));
  } else {
    auto [resolve_error, found] = co_await resolve(url, connect_until);
    if (resolve_error) co_return false;
    endpoints = std::move(found);
  }

  beast::tcp_stream tcp_stream(executor);
  set_expiry(tcp_stream, connect_until);
  if (!co_await connect_any(tcp_stream, endpoints)) co_return false;
  // Heads and body pieces go out as separate writes; Nagle must not hold the second one back.
  error_code ignored;
  tcp_stream.socket().set_option(tcp::no_delay(true), ignored);

  if (!url.tls) {
    c.plain.emplace(std::move(tcp_stream));
    co_return true;
  }

  // A request's TLS setup makes its context once; a request without one makes its own.
  c.context = request.tls ? request.tls->context.get(*request.tls) : make_client_tls_context(nullptr);
  if (!c.context) co_return false;
  auto& stream = c.tls.emplace(std::move(tcp_stream), *c.context);
  SSL* handle = stream.native_handle();
  if (!url.host_is_ip) SSL_set_tlsext_host_name(handle, url.host.c_str());
  if (!(request.tls && request.tls->configure)) {
    X509_VERIFY_PARAM* param = SSL_get0_param(handle);
    if (url.host_is_ip)
      X509_VERIFY_PARAM_set1_ip_asc(param, url.host.c_str());
    else
      SSL_set1_host(handle, url.host.c_str());
  }

  set_expiry(beast::get_lowest_layer(stream), connect_until);
  auto [ec] = co_await stream.async_handshake(ssl::stream_base::client, tuple_awaitable);
  co_return !ec;
}

// The parsed URL of a request that may be sent, or the "builder error" text.
result<http_url> check_request(const http_request& request) {
  auto url = parse_http_url(request.url);
  if (!url) return url;
  const auto builder = [&] { return fail(for_url("builder error", url->text)); };
  // A pinned request never goes out in the clear.
  if (request.tls && request.tls->configure && !url->tls) return builder();
  if (request.build_error || !is_http_token(request.method)) return builder();
  for (const auto& field : request.headers)
    if (!is_http_token(field.name) || !is_valid_header_value(field.value)) return builder();
  return url;
}

timing timing_of(const http_request& request) {
  timing time;
  if (request.timeout) time.whole = steady::now() + *request.timeout;
  time.connect = request.connect_timeout;
  time.read = request.read_timeout;
  return time;
}

// The connection of one exchange, shared by the response body and a request body still going out.
struct stream_state {
  connection c;
  beast::flat_buffer buffer;
  std::optional<http::response_parser<http::buffer_body>> parser;
  // Made at the first body read and left uninitialised: a small body touches only what it fills.
  std::unique_ptr<char[]> piece;
  std::size_t piece_size = 0;
  std::string url_text;
  timing time;
  std::optional<std::size_t> max_body;
  std::size_t received = 0;

  void close() {
    error_code ignored;
    c.lowest().socket().shutdown(tcp::socket::shutdown_both, ignored);
    c.lowest().close();
  }
  // A per-read limit renews the deadline before each read; without one the whole call's stands.
  void before_read() {
    if (time.read) set_expiry(c.lowest(), time.until(time.read));
  }
};

template <class Stream>
asio::awaitable<error_code> write_all(Stream& stream, const std::vector<asio::const_buffer>& buffers) {
  auto [ec, n] = co_await asio::async_write(stream, buffers, tuple_awaitable);
  (void)n;
  co_return ec;
}

asio::awaitable<error_code> write_buffers(stream_state& s, const gathered_write& out) {
  if (s.c.tls) co_return co_await write_all(*s.c.tls, out.buffers());
  co_return co_await write_all(*s.c.plain, out.buffers());
}

// Sends the body pulled from the source in chunks; a failing source or write closes the connection,
// which fails the exchange's reads.
asio::awaitable<void> send_chunked_body(std::shared_ptr<stream_state> s, body_source source) {
  for (;;) {
    auto piece = co_await source();
    if (!piece) {
      s->close();
      co_return;
    }
    gathered_write out;
    if (!*piece) {
      out.add_last_chunk();
      if (co_await write_buffers(*s, out)) s->close();
      co_return;
    }
    const std::string& data = **piece;
    if (data.empty()) continue;
    out.add_chunk(data);
    if (co_await write_buffers(*s, out)) {
      s->close();
      co_return;
    }
  }
}

// Writes a request with its whole body through Beast's serializer, head and body in one write.
template <class Stream>
asio::awaitable<error_code> write_whole(Stream& stream, const http_url& url, const http_request& request) {
  http::request<http::string_body> message;
  message.version(11);
  message.method_string(request.method);
  message.target(url.target);
  message.set(http::field::host, url.host_header);
  for (const auto& field : request.headers) message.insert(field.name, field.value);
  if (!request.body.empty() || request.method == "POST" || request.method == "PUT" || request.method == "PATCH") {
    message.body() = request.body;
    message.content_length(request.body.size());
  }
  auto [ec, n] = co_await http::async_write(stream, message, tuple_awaitable);
  (void)n;
  co_return ec;
}

// The head of a relayed request: the host, then the fields exactly as given, in order.
std::string relayed_head(const http_url& url, const http_request& request, bool chunked) {
  head_text head = head_text::request(request.method, url.target);
  head.field("host", url.host_header).fields(request.headers);
  if (chunked) head.field("transfer-encoding", "chunked");
  return std::move(head).finish();
}

template <class Stream>
asio::awaitable<error_code> read_head(Stream& stream, stream_state& s) {
  auto [ec, n] = co_await http::async_read_header(stream, s.buffer, *s.parser, tuple_awaitable);
  (void)n;
  co_return ec;
}

template <class Stream>
asio::awaitable<std::pair<error_code, std::size_t>> read_piece(Stream& stream, stream_state& s) {
  if (!s.piece) {
    // A body of announced length below the read size gets a piece of its size, not 64 KiB.
    const auto announced = s.parser->content_length_remaining();
    s.piece_size = announced && *announced > 0 ? std::min<std::uint64_t>(*announced, body_read_size) : body_read_size;
    s.piece = std::make_unique_for_overwrite<char[]>(s.piece_size);
  }
  auto& body = s.parser->get().body();
  body.data = s.piece.get();
  body.size = s.piece_size;
  auto [ec, n] = co_await http::async_read_some(stream, s.buffer, *s.parser, tuple_awaitable);
  (void)n;
  if (ec == http::error::need_buffer) ec = {};
  // A TLS peer that closes without close_notify ends a body delimited by the close.
  if (ec == ssl::error::stream_truncated && s.parser->got_some() && s.parser->need_eof()) {
    ec = {};
    s.parser->put_eof(ec);
  }
  co_return std::pair{ec, s.piece_size - s.parser->get().body().size};
}

class streamed_body final : public response_body {
 public:
  explicit streamed_body(std::shared_ptr<stream_state> s) : s_(std::move(s)) {}
  ~streamed_body() override { s_->close(); }

  asio::awaitable<result<std::optional<std::string_view>>> next() override {
    for (;;) {
      if (failed_) co_return fail(for_url("error decoding response body", s_->url_text));
      if (s_->parser->is_done()) co_return std::optional<std::string_view>();
      s_->before_read();
      auto [ec, got] = s_->c.tls ? co_await read_piece(*s_->c.tls, *s_) : co_await read_piece(*s_->c.plain, *s_);
      s_->received += got;
      if (ec || (s_->max_body && s_->received > *s_->max_body)) failed_ = true;
      if (got > 0 && !failed_) co_return std::optional<std::string_view>(std::string_view(s_->piece.get(), got));
    }
  }
  bool finished() const override { return !failed_ && s_->parser->is_done(); }

 private:
  std::shared_ptr<stream_state> s_;
  bool failed_ = false;
};

// How a request goes out: whole, with its body, through Beast's serializer (the fetch calls); or
// relayed, its head written field by field as given and a body from a source sent chunked.
struct outgoing {
  bool relayed = false;
  std::optional<body_source> source;
};

}  // namespace

struct exchange_access {
  static bool arm(exchange_cancel& cancel, std::function<void()> close) {
    if (cancel.cancelled_) return false;
    cancel.close_ = std::move(close);
    return true;
  }
  static void disarm(exchange_cancel& cancel) { cancel.close_ = nullptr; }
  static bool cancelled(const exchange_cancel& cancel) { return cancel.cancelled_; }
};

void exchange_cancel::cancel() {
  cancelled_ = true;
  if (auto close = std::exchange(close_, nullptr)) close();
}

namespace {

// Connects, sends the request and reads up to the final response head, skipping interim 1xx heads.
// Runs on the calling coroutine's executor, which must be a strand. Fails with the "error sending
// request" text of the URL.
asio::awaitable<result<streamed_response>> start_exchange(const http_url& url, const http_request& request,
                                                          const timing& time, std::optional<std::size_t> max_body,
                                                          outgoing out, exchange_cancel* cancel,
                                                          bool whole_reads = false) {
  const std::string sending = for_url("error sending request", url.text);
  auto s = std::make_shared<stream_state>();
  // An empty flat_buffer lets each read take only 512 bytes; the fetch calls hand the body on in
  // pieces of what each read brought, so theirs is reserved up front.
  if (whole_reads) s->buffer.reserve(body_read_size);
  s->url_text = url.text;
  s->time = time;
  s->max_body = max_body;
  if (cancel && !exchange_access::arm(*cancel, [weak = std::weak_ptr<stream_state>(s)] {
        if (auto alive = weak.lock(); alive && (alive->c.plain || alive->c.tls)) alive->close();
      }))
    co_return fail(sending);
  struct disarm_on_exit {
    exchange_cancel* cancel;
    ~disarm_on_exit() {
      if (cancel) exchange_access::disarm(*cancel);
    }
  } disarm{cancel};

  if (!co_await open_connection(s->c, url, request, time.until(time.connect))) co_return fail(sending);
  if (cancel && exchange_access::cancelled(*cancel)) co_return fail(sending);
  set_expiry(s->c.lowest(), time.until(std::nullopt));

  if (out.relayed) {
    const std::string head = relayed_head(url, request, out.source.has_value());
    gathered_write head_write;
    head_write.add(head);
    if (co_await write_buffers(*s, head_write)) co_return fail(sending);
    if (out.source)
      asio::co_spawn(co_await asio::this_coro::executor, send_chunked_body(s, std::move(*out.source)), asio::detached);
  } else {
    const error_code ec =
        s->c.tls ? co_await write_whole(*s->c.tls, url, request) : co_await write_whole(*s->c.plain, url, request);
    if (ec) co_return fail(sending);
  }

  for (;;) {
    s->parser.emplace();
    s->parser->body_limit(boost::none);
    s->parser->header_limit(response_head_limit);
    if (request.method == "HEAD") s->parser->skip(true);
    s->before_read();
    const error_code ec = s->c.tls ? co_await read_head(*s->c.tls, *s) : co_await read_head(*s->c.plain, *s);
    if (ec) {
      s->close();
      co_return fail(sending);
    }
    const unsigned status = s->parser->get().result_int();
    if (status >= 100 && status < 200 && status != 101) continue;
    break;
  }

  streamed_response response;
  const auto& head_message = s->parser->get();
  response.head.status = head_message.result_int();
  response.head.reason = std::string(head_message.reason());
  for (const auto& field : head_message)
    response.head.headers.push_back({std::string(field.name_string()), std::string(field.value())});
  response.body = std::make_unique<streamed_body>(std::move(s));
  // The cancel keeps reaching the connection, which the body now holds.
  disarm.cancel = nullptr;
  co_return response;
}

struct handlers {
  const head_handler& on_head;
  const chunk_handler& on_chunk;
};

// The outcome of a whole call: the head when one arrived, and the failure text, if any.
struct transfer_result {
  std::optional<http_response> head;
  std::optional<std::string> error;
};

// Hands the head and then each piece of the body to the handlers until the end or a refusal.
asio::awaitable<transfer_result> deliver(streamed_response response, handlers h) {
  transfer_result out{std::move(response.head), std::nullopt};
  if (h.on_head && !h.on_head(*out.head)) co_return out;
  for (;;) {
    auto piece = co_await response.body->next();
    if (!piece) {
      out.error = std::move(piece).error();
      co_return out;
    }
    if (!*piece || (h.on_chunk && !h.on_chunk(**piece))) co_return out;
  }
}

asio::awaitable<transfer_result> transfer(http_request request, handlers h) {
  if (auto checked = check_request(request); !checked) co_return transfer_result{std::nullopt, checked.error()};
  const timing time = timing_of(request);

  std::string current = request.url;
  int redirects = 0;
  for (;;) {
    const auto url = parse_http_url(current);
    if (!url) co_return transfer_result{std::nullopt, for_url("error following redirect", current)};
    outgoing whole;
    auto response = co_await start_exchange(*url, request, time, std::nullopt, std::move(whole), nullptr, true);
    if (!response) co_return transfer_result{std::nullopt, std::move(response).error()};
    const unsigned status = response->head.status;
    const auto location = request.max_redirects > 0 && follows(status) ? response->head.header("location")
                                                                       : std::optional<std::string_view>();
    if (!location) co_return co_await deliver(std::move(*response), h);

    const auto next = resolve_location(url->text, std::string(*location));
    if (++redirects > request.max_redirects || !next)
      co_return transfer_result{std::nullopt, for_url("error following redirect", url->text)};
    const auto next_url = parse_http_url(*next);
    if (!next_url) co_return transfer_result{std::nullopt, for_url("error following redirect", *next)};
    if (status == 303 ? request.method != "HEAD" : (status <= 302 && request.method == "POST")) {
      request.method = "GET";
      request.body.clear();
      std::erase_if(request.headers, [](const header_field& f) {
        return equals_ascii_case_blind(f.name, "content-type") || equals_ascii_case_blind(f.name, "content-length");
      });
    }
    // Credentials go only to the origin they were meant for.
    if (next_url->tls != url->tls || next_url->host != url->host || next_url->port != url->port) {
      std::erase_if(request.headers, [](const header_field& f) {
        return f.sensitive || equals_ascii_case_blind(f.name, "authorization") ||
               equals_ascii_case_blind(f.name, "cookie");
      });
    }
    current = *next;
  }
}

// Runs one transfer on a strand of its own. Its stream, the stream's expiry timer, the resolver
// and each time-out race complete on the runtime's threads; on the strand no two of them run at once.
asio::awaitable<transfer_result> run_on_own_strand(asio::any_io_executor executor, http_request request, handlers h) {
  co_return co_await asio::co_spawn(asio::make_strand(executor), transfer(std::move(request), h), asio::use_awaitable);
}

// Collects a whole body up to the request's limit; past it the transfer stops and counts as cut off.
struct body_collector {
  std::size_t limit;
  std::string body;
  bool over = false;

  // Refuses a length announced past the limit before any of its body is read.
  head_handler head_check(bool bodiless) {
    return [this, bodiless](const http_response& head) {
      const auto length = head.header("content-length");
      if (bodiless || !length || head.status == 204 || head.status == 304) return true;
      std::size_t announced = 0;
      const auto [end, ec] = std::from_chars(length->data(), length->data() + length->size(), announced);
      if (ec == std::errc::result_out_of_range ||
          (ec == std::errc{} && end == length->data() + length->size() && announced > limit)) {
        over = true;
        return false;
      }
      return true;
    };
  }

  chunk_handler handler() {
    return [this](std::string_view piece) {
      if (piece.size() > limit - body.size()) {
        over = true;
        return false;
      }
      body.append(piece);
      return true;
    };
  }
};

std::string cut_off_text(const http_request& request) {
  const auto url = parse_http_url(request.url);
  return for_url("error decoding response body", url ? url->text : request.url);
}

// A transfer whose body is collected whole: its outcome, the body and, when the limit stopped it,
// the cut-off text (which names the URL asked for). The cut-off ends the reading, so a failure
// that would have come later is never seen: at most one of the two is set.
struct whole_transfer {
  transfer_result done;
  std::string body;
  std::optional<std::string> cut_off;
};

asio::awaitable<whole_transfer> transfer_whole(asio::any_io_executor executor, http_request request) {
  body_collector collector{request.body_limit.value_or(default_body_limit), {}};
  std::string cut_off = cut_off_text(request);
  const head_handler on_head = collector.head_check(request.method == "HEAD");
  const chunk_handler on_chunk = collector.handler();
  auto done = co_await run_on_own_strand(executor, std::move(request), handlers{on_head, on_chunk});
  co_return whole_transfer{std::move(done), std::move(collector.body),
                           collector.over ? std::optional<std::string>(std::move(cut_off)) : std::nullopt};
}

}  // namespace

asio::awaitable<result<http_response>> fetch(asio::any_io_executor executor, http_request request) {
  auto whole = co_await transfer_whole(std::move(executor), std::move(request));
  if (whole.done.error) co_return fail(std::move(*whole.done.error));
  if (whole.cut_off) co_return fail(std::move(*whole.cut_off));
  whole.done.head->body = std::move(whole.body);
  co_return std::move(*whole.done.head);
}

asio::awaitable<result<http_response>> fetch_stream(asio::any_io_executor executor, http_request request,
                                                    head_handler on_head, chunk_handler on_chunk) {
  auto done = co_await run_on_own_strand(executor, std::move(request), handlers{on_head, on_chunk});
  if (done.error) co_return fail(std::move(*done.error));
  co_return std::move(*done.head);
}

asio::awaitable<result<http_response>> fetch_head(asio::any_io_executor executor, http_request request) {
  co_return co_await fetch_stream(
      executor, std::move(request), [](const http_response&) { return false; }, [](std::string_view) { return false; });
}

asio::awaitable<result<http_reply>> fetch_reply(asio::any_io_executor executor, http_request request) {
  auto whole = co_await transfer_whole(std::move(executor), std::move(request));
  if (!whole.done.head) co_return fail(std::move(*whole.done.error));
  http_reply reply{std::move(*whole.done.head), std::move(whole.done.error)};
  if (whole.cut_off) reply.body_error = std::move(whole.cut_off);
  if (!reply.body_error) reply.response.body = std::move(whole.body);
  co_return reply;
}

asio::awaitable<result<streamed_response>> open_exchange(http_request request, std::optional<body_source> source,
                                                         std::shared_ptr<exchange_cancel> cancel) {
  const auto url = check_request(request);
  if (!url) co_return fail(url.error());
  // A named value, not a temporary inside the co_await: GCC 12 destroyed that one twice.
  outgoing out{true, std::move(source)};
  co_return co_await start_exchange(*url, request, timing_of(request), request.body_limit, std::move(out),
                                    cancel.get());
}

}  // namespace tovane::net
