#include "hub/oidc/callback_listener.hpp"

#include <chrono>
#include <map>
#include <vector>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "base/text.hpp"
#include "base/utf8.hpp"
#include "net/form_urlencoded.hpp"
#include "net/web_url.hpp"

// GCC 12 takes the coroutine frame's own operator delete for a mismatch with its operator new
// when optimising; the pair is asio's and matches.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace tovane::hub::oidc {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using namespace asio::experimental::awaitable_operators;
constexpr auto tuple_awaitable = asio::as_tuple(asio::use_awaitable);

constexpr std::chrono::seconds head_read_limit{5};

constexpr std::string_view success_page =
    "<!doctype html><meta charset=utf-8><title>Tovane</title>"
    "<body style=\"font:16px system-ui;max-width:28em;margin:20vh auto;padding:0 1em\">"
    "<h1 style=\"font-size:1.3em\">Je bent aangemeld</h1>"
    "<p>Je kunt dit venster sluiten en teruggaan naar Tovane.</p>";
constexpr std::string_view cancel_text = "Inloggen is geannuleerd. Sluit dit venster.";

callback_outcome refuse(unsigned status) { return {callback_outcome::kind::status, {}, status}; }

// The request line's pieces between runs of Unicode white space.
std::vector<std::string_view> split_on_space(std::string_view line) {
  std::vector<std::string_view> pieces;
  std::size_t pos = 0, start = 0;
  bool in_piece = false;
  while (pos < line.size()) {
    const std::size_t at = pos;
    const bool space = is_unicode_space(utf8::decode_lossy(line, pos));
    if (space && in_piece) pieces.push_back(line.substr(start, at - start));
    if (!space && !in_piece) start = at;
    in_piece = !space;
  }
  if (in_piece) pieces.push_back(line.substr(start));
  return pieces;
}

// Equal lengths, then every byte pair, without stopping at the first difference.
bool same_state(std::string_view given, std::string_view expected) {
  if (given.size() != expected.size()) return false;
  unsigned char difference = 0;
  for (std::size_t i = 0; i < given.size(); ++i)
    difference |= static_cast<unsigned char>(given[i]) ^ static_cast<unsigned char>(expected[i]);
  return difference == 0;
}

// Writes the reply (a failure is ignored), then shuts down the sending side and closes.
asio::awaitable<void> answer(tcp::socket& socket, const callback_outcome& outcome) {
  const std::string bytes = reply_bytes(outcome);
  co_await asio::async_write(socket, asio::buffer(bytes), tuple_awaitable);
  boost::system::error_code ignored;
  socket.shutdown(tcp::socket::shutdown_send, ignored);
  socket.close(ignored);
}

}  // namespace

callback_outcome judge_request(std::string_view request, std::string_view expected_state) {
  std::string_view line = request.substr(0, request.find('\n'));
  if (line.size() < request.size() && !line.empty() && line.back() == '\r') line.remove_suffix(1);
  const auto pieces = split_on_space(line);
  if (pieces.size() < 2 || pieces[0] != "GET" || !pieces[1].starts_with('/')) return refuse(405);

  const auto url = net::parse_web_url_parts("http://127.0.0.1" + std::string(pieces[1]));
  if (!url) return refuse(400);
  if (url->path != "/oidc/callback") return refuse(404);

  std::map<std::string, std::string> params;
  for (auto& [name, value] : net::form_decode(url->query.value_or(std::string()))) params[name] = std::move(value);
  const auto state = params.find("state");
  if (state == params.end() || !same_state(state->second, expected_state)) return refuse(400);
  if (params.contains("error")) return {callback_outcome::kind::cancelled, {}, 0};
  const auto code = params.find("code");
  if (code == params.end() || code->second.empty() || code->second.size() > max_code_size) return refuse(400);
  return {callback_outcome::kind::code, code->second, 0};
}

std::string reply_bytes(const callback_outcome& outcome) {
  switch (outcome.verdict) {
    case callback_outcome::kind::code:
      return "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nCache-Control: no-store\r\n"
             "Connection: close\r\nContent-Length: " +
             std::to_string(success_page.size()) + "\r\n\r\n" + std::string(success_page);
    case callback_outcome::kind::cancelled:
      return "HTTP/1.1 200 OK\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\nContent-Length: " +
             std::to_string(cancel_text.size()) + "\r\n\r\n" + std::string(cancel_text);
    case callback_outcome::kind::status:
      break;
  }
  return "HTTP/1.1 " + std::to_string(outcome.status) + " Nee\r\nConnection: close\r\nContent-Length: 0\r\n\r\n";
}

result<callback_listener> open_callback_listener(asio::any_io_executor executor) {
  boost::system::error_code ec;
  tcp::acceptor acceptor(executor);
  const tcp::endpoint loopback(asio::ip::address_v4::loopback(), 0);
  acceptor.open(loopback.protocol(), ec);
  if (!ec) acceptor.bind(loopback, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  std::uint16_t port = 0;
  if (!ec) port = acceptor.local_endpoint(ec).port();
  if (ec) return fail(ec.message());
  return callback_listener{std::move(acceptor), port};
}

asio::awaitable<std::optional<std::string>> read_request(tcp::socket& socket, const tovane::clock& clock) {
  asio::steady_timer timer(socket.get_executor());
  timer.expires_after(clock.real(head_read_limit));
  std::string buffer;
  char scratch[request_read_size];
  while (buffer.size() < request_head_limit && buffer.find("\r\n\r\n") == std::string::npos) {
    auto first = co_await (socket.async_read_some(asio::buffer(scratch), tuple_awaitable) ||
                           timer.async_wait(tuple_awaitable));
    if (first.index() == 1) break;  // the head's time is up
    const auto [ec, n] = std::get<0>(first);
    if (ec || n == 0) break;
    buffer.append(scratch, n);
  }
  if (!utf8::is_valid(buffer)) co_return std::nullopt;
  co_return buffer;
}

asio::awaitable<result<std::string>> wait_for_callback(callback_listener listener, std::string state,
                                                       tovane::clock::duration limit, const tovane::clock& clock) {
  auto executor = co_await asio::this_coro::executor;
  asio::steady_timer deadline(executor);
  deadline.expires_after(clock.real(limit));
  for (;;) {
    tcp::socket socket(executor);
    auto first = co_await (listener.acceptor.async_accept(socket, tuple_awaitable) ||
                           deadline.async_wait(tuple_awaitable));
    if (first.index() == 1) {
      // The time is up, but a connection already pending is still served.
      boost::system::error_code ec;
      if (!socket.is_open()) {  // an accept that finished in the same instant already holds one
        listener.acceptor.non_blocking(true, ec);
        if (!ec) listener.acceptor.accept(socket, ec);
        if (ec) co_return fail("Het inloggen duurde te lang. Probeer het opnieuw.");
        listener.acceptor.non_blocking(false, ec);
      }
    } else if (const auto [ec] = std::get<0>(first); ec) {
      co_return fail(ec.message());
    }

    const auto request = co_await read_request(socket, clock);
    if (!request) continue;  // not UTF-8: closed without a reply
    const auto outcome = judge_request(*request, state);
    co_await answer(socket, outcome);
    if (outcome.verdict == callback_outcome::kind::cancelled) co_return fail("Inloggen is geannuleerd.");
    if (outcome.verdict == callback_outcome::kind::code) co_return outcome.code;
  }
}

}  // namespace tovane::hub::oidc
