#include "hub/proxy/proxy_connection.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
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

namespace tovane::hub {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using error_code = boost::system::error_code;
constexpr auto tuple_awaitable = asio::as_tuple(asio::use_awaitable);

constexpr std::string_view crlf = "\r\n";
constexpr std::string_view last_chunk = "0\r\n\r\n";
constexpr std::string_view continue_line = "HTTP/1.1 100 Continue\r\n\r\n";
constexpr std::size_t body_piece_size = 64 * 1024;

// The page side of a connection, shared with a request body that is still being forwarded.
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

// The page's request body, read from the connection as the team server takes it.
class page_body final : public incoming_body {
 public:
  explicit page_body(std::shared_ptr<page_side> page) : page_(std::move(page)) {}

  asio::awaitable<result<std::optional<std::string>>> next() override {
    auto& parser = *page_->parser;
    if (page_->expects_continue) {
      page_->expects_continue = false;
      std::vector<asio::const_buffer> line{asio::buffer(continue_line)};
      if (auto ec = co_await write_all(page_->socket, line)) co_return fail(ec.message());
    }
    for (;;) {
      if (parser.is_done()) co_return std::optional<std::string>();
      piece_.resize(body_piece_size);
      parser.get().body().data = piece_.data();
      parser.get().body().size = piece_.size();
      auto [ec, n] = co_await http::async_read_some(page_->socket, page_->buffer, parser, tuple_awaitable);
      (void)n;
      if (ec == http::error::need_buffer) ec = {};
      if (ec) co_return fail(ec.message());
      const std::size_t got = piece_.size() - parser.get().body().size;
      if (got > 0) {
        piece_.resize(got);
        co_return std::optional<std::string>(std::move(piece_));
      }
    }
  }

 private:
  std::shared_ptr<page_side> page_;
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
  const std::string suffix = ":" + std::to_string(port);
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

  std::string head;
  head.reserve(512);
  head += "HTTP/1.1 ";
  head += std::to_string(status);
  head += ' ';
  head += http::obsolete_reason(static_cast<http::status>(status));
  head += crlf;
  bool has_date = false;
  for (const auto& f : answer.fields) {
    if (f.name == "date") has_date = true;
    head += f.name;
    head += ": ";
    head += f.value;
    head += crlf;
  }
  if (!has_date) {
    head += "date: ";
    head += http_date_now();
    head += crlf;
  }
  if (size && !(status < 200 || status == 204 || status == 304)) {
    head += "content-length: ";
    head += std::to_string(*size);
    head += crlf;
  }
  if (chunked) head += "transfer-encoding: chunked\r\n";
  if (!keep_alive)
    head += "connection: close\r\n";
  else if (version == 10)
    head += "connection: keep-alive\r\n";
  head += crlf;

  std::vector<asio::const_buffer> out;
  out.push_back(asio::buffer(head));
  if (bodyless) co_return !co_await write_all(page.socket, out) && keep_alive;

  // Each piece goes out with its framing in one gathered write; the head rides with the first, and
  // the end with the last, so that Nagle never holds a small final write back for the page's ACK.
  std::array<char, 24> size_line{};
  for (;;) {
    body_frame frame = co_await answer.body.next();
    if (frame.what == body_frame::kind::failure) {
      if (!out.empty()) co_await write_all(page.socket, out);
      co_return false;
    }
    if (frame.what == body_frame::kind::end) {
      if (chunked) out.push_back(asio::buffer(last_chunk));
      if (!out.empty() && co_await write_all(page.socket, out)) co_return false;
      co_return keep_alive;
    }
    if (frame.data.empty()) continue;
    if (chunked) {
      const int n = std::snprintf(size_line.data(), size_line.size(), "%zx\r\n", frame.data.size());
      out.push_back(asio::buffer(size_line.data(), static_cast<std::size_t>(n)));
      out.push_back(asio::buffer(frame.data));
      out.push_back(asio::buffer(crlf));
    } else {
      out.push_back(asio::buffer(frame.data));
    }
    if (frame.last && chunked) out.push_back(asio::buffer(last_chunk));
    if (co_await write_all(page.socket, out)) co_return false;
    if (frame.last) co_return keep_alive;
    out.clear();
  }
}

// Watches the page while its request waits for the server: bytes of a pipelined request are kept
// in the buffer, and a page that leaves cancels the exchange. Readiness is awaited rather than a
// read, so that ending the watch loses no byte and leaves no read in flight over the buffer.
class page_watch {
 public:
  page_watch(std::shared_ptr<page_side> page, std::shared_ptr<net::exchange_cancel> cancel)
      : state_(std::make_shared<state>(std::move(page), std::move(cancel))) {
    arm(state_);
  }
  page_watch(const page_watch&) = delete;
  page_watch& operator=(const page_watch&) = delete;
  // Ends the watch; a readiness wait still pending completes as cancelled and changes nothing.
  ~page_watch() {
    state_->watching = false;
    error_code ignored;
    if (state_->armed) state_->page->socket.cancel(ignored);
  }

  bool page_left() const { return state_->left; }

 private:
  struct state {
    state(std::shared_ptr<page_side> p, std::shared_ptr<net::exchange_cancel> c)
        : page(std::move(p)), cancel(std::move(c)) {}
    std::shared_ptr<page_side> page;
    std::shared_ptr<net::exchange_cancel> cancel;
    bool watching = true;
    bool armed = false;
    bool left = false;
  };

  // Runs on the connection's strand, as the socket's handlers do.
  static void arm(const std::shared_ptr<state>& s) {
    auto& buffer = s->page->buffer;
    if (buffer.size() >= buffer.max_size()) return;
    s->armed = true;
    s->page->socket.async_wait(tcp::socket::wait_read, [s](error_code ec) {
      s->armed = false;
      if (!s->watching) return;
      auto& buffer = s->page->buffer;
      std::size_t n = 0;
      if (!ec) {
        const std::size_t room = std::min<std::size_t>(8192, buffer.max_size() - buffer.size());
        set_non_blocking(s->page->socket, ec);
        if (!ec) n = s->page->socket.read_some(buffer.prepare(room), ec);
      }
      if (ec == asio::error::would_block || ec == asio::error::try_again) {
        arm(s);
        return;
      }
      if (ec) {
        s->left = true;
        s->cancel->cancel();
        return;
      }
      buffer.commit(n);
      arm(s);
    });
  }

  std::shared_ptr<state> state_;
};

// Runs the request on the connection's own coroutine, watching the page when asked. Answers nothing
// when the page left.
asio::awaitable<std::optional<proxy_answer>> run_request(const std::shared_ptr<page_side>& page,
                                                         std::shared_ptr<ProxyState> state, page_request request,
                                                         bool watch_page) {
  auto cancel = std::make_shared<net::exchange_cancel>();
  // A connection ended while it waits (the program's exit) abandons the exchange too; once the head
  // has come, the cancel no longer reaches the exchange.
  struct abandon_on_exit {
    net::exchange_cancel& cancel;
    ~abandon_on_exit() { cancel.cancel(); }
  } abandon{*cancel};
  std::optional<page_watch> watch;
  if (watch_page) watch.emplace(page, cancel);
  std::optional<proxy_answer> answer;
  try {
    answer = co_await proxy_request(std::move(state), std::move(request), cancel);
  } catch (...) {
    answer = proxy_error_response("ongeldig antwoord");
  }
  if (watch && watch->page_left()) co_return std::nullopt;
  co_return answer;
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
    if (request.method == "TRACE") {
      answer = bare_answer(405);
    } else if (!addressed_to_us(request.fields, port)) {
      answer = bare_answer(403);
    } else {
      if (forwards_body) request.body = std::make_shared<page_body>(page);
      answer = co_await run_request(page, state, std::move(request), !forwards_body);
      if (!answer) {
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
