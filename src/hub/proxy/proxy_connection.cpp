#include "hub/proxy/proxy_connection.hpp"

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include "base/text.hpp"
#include "framework/app_origin.hpp"
#include "hub/proxy/http_date.hpp"
#include "hub/proxy/proxy_request.hpp"
#include "hub/proxy/request_head_scan.hpp"
#include "net/http_framing.hpp"

namespace tovane::hub {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using error_code = boost::system::error_code;
constexpr auto tuple_awaitable = asio::as_tuple(asio::use_awaitable);

constexpr std::size_t body_piece_size = 64 * 1024;

// The page side of a connection, shared with a request body that is still being forwarded and with
// the watch over the page.
struct page_side {
  explicit page_side(tcp::socket s) : socket(std::move(s)) { buffer.reserve(8192); }
  tcp::socket socket;
  beast::flat_buffer buffer{max_head_bytes};
  std::optional<http::request_parser<http::buffer_body>> parser;
  bool expects_continue = false;
  bool closed = false;

  void close() {
    closed = true;
    error_code ignored;
    socket.shutdown(tcp::socket::shutdown_both, ignored);
    socket.close(ignored);
  }
};

// Asio asks the kernel each time it is told; the mode is set once per connection.
void set_non_blocking(tcp::socket& socket, error_code& ec) {
  if (!socket.non_blocking()) socket.non_blocking(true, ec);
}

asio::awaitable<error_code> write_all(tcp::socket& socket, const std::vector<asio::const_buffer>& buffers) {
  auto [ec, n] = co_await asio::async_write(socket, buffers, tuple_awaitable);
  (void)n;
  co_return ec;
}

// Watches the page while a request is in progress, from the end of its body (at once when no body
// is read) until its answer has been written: bytes of a pipelined request are kept in the buffer,
// and a page that leaves ends the exchange with the team server, whether it waits for the server's
// answer or relays it. Readiness is awaited rather than a read, so that ending the watch loses no
// byte and leaves no read in flight over the buffer. On the connection's strand, as the socket's
// handlers run.
class page_watch : public std::enable_shared_from_this<page_watch> {
 public:
  page_watch(std::shared_ptr<page_side> page, std::shared_ptr<net::exchange_cancel> exchange)
      : page_(std::move(page)), exchange_(std::move(exchange)) {}
  page_watch(const page_watch&) = delete;
  page_watch& operator=(const page_watch&) = delete;

  // Starts the watch, once; the request's body has been read whole, so nothing else reads the page.
  void start() {
    if (started_ || stopped_) return;
    started_ = true;
    arm();
  }
  // Ends the watch; a readiness wait still pending completes as cancelled and changes nothing.
  void stop() {
    stopped_ = true;
    error_code ignored;
    if (armed_) page_->socket.cancel(ignored);
  }
  bool page_left() const { return left_; }

 private:
  void arm() {
    auto& buffer = page_->buffer;
    if (buffer.size() >= buffer.max_size()) return;
    armed_ = true;
    page_->socket.async_wait(tcp::socket::wait_read, [self = shared_from_this()](error_code ec) { self->ready(ec); });
  }

  void ready(error_code ec) {
    armed_ = false;
    if (stopped_) return;
    auto& buffer = page_->buffer;
    std::size_t n = 0;
    if (!ec) {
      const std::size_t room = std::min<std::size_t>(8192, buffer.max_size() - buffer.size());
      set_non_blocking(page_->socket, ec);
      if (!ec) n = page_->socket.read_some(buffer.prepare(room), ec);
    }
    if (ec == asio::error::would_block || ec == asio::error::try_again) {
      arm();
      return;
    }
    if (ec) {
      left_ = true;
      exchange_->cancel();
      return;
    }
    buffer.commit(n);
    arm();
  }

  std::shared_ptr<page_side> page_;
  std::shared_ptr<net::exchange_cancel> exchange_;
  bool started_ = false;
  bool stopped_ = false;
  bool armed_ = false;
  bool left_ = false;
};

// The exchange of one forwarded request and the watch over its page. Leaving its scope, once the
// answer has been written or when the connection ends first (the program's exit), ends both.
struct watched_exchange {
  explicit watched_exchange(std::shared_ptr<page_side> page)
      : cancel(std::make_shared<net::exchange_cancel>()), watch(std::make_shared<page_watch>(std::move(page), cancel)) {
  }
  watched_exchange(const watched_exchange&) = delete;
  watched_exchange& operator=(const watched_exchange&) = delete;
  ~watched_exchange() {
    watch->stop();
    cancel->cancel();
  }
  std::shared_ptr<net::exchange_cancel> cancel;
  std::shared_ptr<page_watch> watch;
};

// The page's request body, read from the connection as the team server takes it; its end starts the
// watch over the page.
class page_body final : public incoming_body {
 public:
  page_body(std::shared_ptr<page_side> page, std::shared_ptr<page_watch> watch)
      : page_(std::move(page)), watch_(std::move(watch)) {}

  asio::awaitable<result<std::optional<std::string>>> next() override {
    auto& parser = *page_->parser;
    if (page_->expects_continue) {
      page_->expects_continue = false;
      static const std::string continue_head = net::head_text::response(100).finish();
      std::vector<asio::const_buffer> line{asio::buffer(continue_head)};
      if (auto ec = co_await write_all(page_->socket, line)) co_return fail(ec.message());
    }
    for (;;) {
      if (parser.is_done()) {
        watch_->start();
        co_return std::optional<std::string>();
      }
      piece_.resize(body_piece_size);
      parser.get().body().data = piece_.data();
      parser.get().body().size = piece_.size();
      auto [ec, n] = co_await http::async_read_some(page_->socket, page_->buffer, parser, tuple_awaitable);
      (void)n;
      if (ec == http::error::need_buffer) ec = {};
      if (ec) co_return fail(ec.message());
      // The page may leave while the last piece goes out.
      if (parser.is_done()) watch_->start();
      const std::size_t got = piece_.size() - parser.get().body().size;
      if (got > 0) {
        piece_.resize(got);
        co_return std::optional<std::string>(std::move(piece_));
      }
    }
  }

 private:
  std::shared_ptr<page_side> page_;
  std::shared_ptr<page_watch> watch_;
  std::string piece_;
};

bool has_token(std::string_view list, std::string_view token) {
  std::size_t pos = 0;
  while (pos <= list.size()) {
    const auto comma = std::min(list.find(',', pos), list.size());
    std::string_view item = list.substr(pos, comma - pos);
    while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) item.remove_prefix(1);
    while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) item.remove_suffix(1);
    if (equals_ascii_case_blind(item, token)) return true;
    pos = comma + 1;
  }
  return false;
}

// Whether the request names this proxy as its host and comes from a page allowed to call it.
bool addressed_to_us(const net::header_list& fields, unsigned short port) {
  const std::string suffix = ':' + std::to_string(port);
  std::size_t hosts = 0;
  bool host_ok = false;
  for (const auto& f : fields) {
    if (f.name == "host") {
      ++hosts;
      host_ok = f.value == "127.0.0.1" + suffix || f.value == "localhost" + suffix;
    }
  }
  if (hosts != 1 || !host_ok) return false;
  for (const auto& f : fields) {
    if (f.name != "origin") continue;
    if (f.value != framework::app_origin && f.value != "http://127.0.0.1" + suffix &&
        f.value != "http://localhost" + suffix)
      return false;
  }
  return true;
}

proxy_answer bare_answer(unsigned status) { return {status, {}, ProxyBody::from_text({})}; }

// Writes an answer with the page's framing; false when the connection cannot go on after it.
asio::awaitable<bool> write_answer(page_side& page, proxy_answer answer, bool head_request, unsigned version,
                                   bool keep_alive) {
  const unsigned status = answer.status;
  const bool bodyless = head_request || status < 200 || status == 204 || status == 304;
  const auto size = answer.body.exact_size();
  const bool chunked = !bodyless && !size && version == 11;
  if (!bodyless && !size && version != 11) keep_alive = false;
  // Nothing switches protocols here: a 101 answer ends the connection once it has been written.
  if (status == 101) keep_alive = false;

  const bool has_date = std::any_of(answer.fields.begin(), answer.fields.end(),
                                    [](const net::header_field& f) { return f.name == "date"; });
  net::head_text head = net::head_text::response(status);
  head.fields(answer.fields);
  if (!has_date) head.field("date", http_date_now());
  if (size && !(status < 200 || status == 204 || status == 304)) head.field("content-length", std::to_string(*size));
  if (chunked) head.field("transfer-encoding", "chunked");
  if (!keep_alive)
    head.field("connection", "close");
  else if (version == 10)
    head.field("connection", "keep-alive");
  const std::string head_bytes = std::move(head).finish();

  net::gathered_write out;
  out.add(head_bytes);
  if (bodyless) co_return !co_await write_all(page.socket, out.buffers()) && keep_alive;

  // Each piece goes out with its framing in one gathered write; the head rides with the first, and
  // the end with the last, so that Nagle never holds a small final write back for the page's ACK.
  for (;;) {
    body_frame frame = co_await answer.body.next();
    if (frame.what == body_frame::kind::failure) {
      if (!out.empty()) co_await write_all(page.socket, out.buffers());
      co_return false;
    }
    if (frame.what == body_frame::kind::end) {
      if (chunked) out.add_last_chunk();
      if (!out.empty() && co_await write_all(page.socket, out.buffers())) co_return false;
      co_return keep_alive;
    }
    if (frame.data.empty()) continue;
    if (chunked)
      out.add_chunk(frame.data);
    else
      out.add(frame.data);
    if (frame.last && chunked) out.add_last_chunk();
    if (co_await write_all(page.socket, out.buffers())) co_return false;
    if (frame.last) co_return keep_alive;
    out.clear();
  }
}

// Runs the request on the connection's own coroutine to its answer.
asio::awaitable<proxy_answer> run_request(std::shared_ptr<ProxyState> state, page_request request,
                                          std::shared_ptr<net::exchange_cancel> cancel) {
  try {
    co_return co_await proxy_request(std::move(state), std::move(request), std::move(cancel));
  } catch (...) {
    co_return proxy_error_response("ongeldig antwoord");
  }
}

// What the read of a head ended with.
enum class head_read { complete, closed, h2_preface, too_large, malformed };

// Reads until the buffer holds a whole head that scan_request_head lets through; the head stays in
// the buffer for the parser.
asio::awaitable<head_read> read_head_bytes(page_side& page) {
  std::size_t searched = 0;
  for (;;) {
    const std::string_view data(static_cast<const char*>(page.buffer.data().data()), page.buffer.size());
    switch (scan_request_head(data, searched)) {
      case head_scan::complete: co_return head_read::complete;
      case head_scan::h2_preface: co_return head_read::h2_preface;
      case head_scan::malformed: co_return head_read::malformed;
      case head_scan::need_more: break;
    }
    if (data.size() >= max_head_bytes) co_return head_read::too_large;
    auto space = page.buffer.prepare(std::min<std::size_t>(8192, max_head_bytes - data.size()));
    // A direct read first: after a short read the reactor skips its own first attempt and waits for
    // readiness, which never comes again when the page's end arrived together with its request.
    error_code ec;
    std::size_t n = 0;
    set_non_blocking(page.socket, ec);
    if (!ec) n = page.socket.read_some(space, ec);
    if (ec == asio::error::would_block || ec == asio::error::try_again) {
      std::tie(ec, n) = co_await page.socket.async_read_some(space, tuple_awaitable);
    }
    if (ec) co_return head_read::closed;
    page.buffer.commit(n);
  }
}

}  // namespace

asio::awaitable<void> proxy_connection(tcp::socket socket, std::shared_ptr<ProxyState> state, unsigned short port) {
  auto page = std::make_shared<page_side>(std::move(socket));
  // A cancelled task (the program's exit) leaves by an exception; the page socket closes all the
  // same, which also ends a request body that is still being read from it.
  struct close_on_exit {
    page_side& page;
    ~close_on_exit() { page.close(); }
  } close_page{*page};
  for (;;) {
    page->parser.emplace();
    auto& parser = *page->parser;
    parser.header_limit(static_cast<std::uint32_t>(max_head_bytes));
    parser.body_limit(boost::none);

    const auto fail_with = [&](unsigned status) -> asio::awaitable<void> {
      co_await write_answer(*page, bare_answer(status), false, 11, false);
      page->close();
    };
    const head_read scan = co_await read_head_bytes(*page);
    if (scan == head_read::closed || scan == head_read::h2_preface) {
      page->close();
      co_return;
    }
    if (scan != head_read::complete) {
      co_await fail_with(scan == head_read::too_large ? 431 : 400);
      co_return;
    }
    auto [ec, n] = co_await http::async_read_header(page->socket, page->buffer, parser, tuple_awaitable);
    (void)n;
    if (ec == http::error::header_limit || ec == http::error::buffer_overflow) {
      co_await fail_with(431);
      co_return;
    }
    if (ec == http::error::end_of_stream || ec == asio::error::eof || ec == http::error::partial_message) {
      page->close();
      co_return;
    }
    if (ec) {
      co_await fail_with(400);
      co_return;
    }
    const auto& head = parser.get();
    if (head.method_string() == "PRI" && head.target() == "*" && head.version() == 20) {
      page->close();
      co_return;
    }
    if (head.version() != 10 && head.version() != 11) {
      co_await fail_with(400);
      co_return;
    }
    if (static_cast<std::size_t>(std::distance(head.begin(), head.end())) > max_head_fields) {
      co_await fail_with(431);
      co_return;
    }
    if (head.target().size() > max_target_bytes) {
      co_await fail_with(414);
      co_return;
    }

    page_request request;
    request.method = std::string(head.method_string());
    request.target = std::string(head.target());
    for (const auto& field : head)
      request.fields.push_back({ascii_lowercase(field.name_string()), std::string(field.value())});
    const unsigned version = head.version();
    bool keep_alive = head.keep_alive();
    const bool head_request = request.method == "HEAD";
    const bool forwards_body = request.method != "GET" && request.method != "HEAD";
    const auto expect = head[http::field::expect];
    page->expects_continue = forwards_body && version == 11 && has_token(expect, "100-continue");

    std::optional<proxy_answer> answer;
    std::optional<watched_exchange> exchange;
    if (request.method == "TRACE") {
      answer = bare_answer(405);
    } else if (!addressed_to_us(request.fields, port)) {
      answer = bare_answer(403);
    } else {
      exchange.emplace(page);
      if (forwards_body) request.body = std::make_shared<page_body>(page, exchange->watch);
      // A GET or HEAD body is never read: its bytes wait in the buffer like a pipelined request's.
      if (!forwards_body || parser.is_done()) exchange->watch->start();
      answer = co_await run_request(state, std::move(request), exchange->cancel);
      if (exchange->watch->page_left()) {
        page->close();
        co_return;
      }
    }
    // A body the server did not take is not read as the next head: the connection ends instead.
    if (!parser.is_done()) keep_alive = false;
    page->expects_continue = false;
    const bool go_on = co_await write_answer(*page, std::move(*answer), head_request, version, keep_alive);
    if (!go_on || !page->parser->is_done()) {
      error_code ignored;
      page->socket.shutdown(tcp::socket::shutdown_send, ignored);
      page->close();
      co_return;
    }
  }
}

}  // namespace tovane::hub
