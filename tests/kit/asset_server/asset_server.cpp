// Serves the embedded asset set through the program's own lookup on http://127.0.0.1:PORT.
// Listens on a free port and prints "listening PORT" as its first line; ends on SIGTERM/SIGINT, or
// when its standard input is a pipe or socket and closes (the test that started it went away).

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <iostream>
#include <thread>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "manifest/asset_lookup.hpp"
#include "manifest/embedded_assets.hpp"

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

// Settles the method first, then the lookup: anything but GET or HEAD gets 405 without touching
// the assets, an unknown target gets 404.
http::response<http::string_body> answer(const http::request<http::string_body>& request) {
  http::response<http::string_body> response;
  response.version(request.version());
  // Needs the version set above, because Beast picks the Connection header according to the HTTP
  // version.
  response.keep_alive(request.keep_alive());
  response.set(http::field::cache_control, "no-store");
  if (request.method() != http::verb::get && request.method() != http::verb::head) {
    response.result(http::status::method_not_allowed);
    response.set(http::field::allow, "GET, HEAD");
    // Sets Content-Length to 0 for the empty body, so a client on a kept connection knows where
    // the response ends.
    response.prepare_payload();
    return response;
  }
  auto asset = tovane::manifest::find_asset(tovane::manifest::embedded_asset_table(), request.target());
  if (!asset) {
    response.result(http::status::not_found);
    response.prepare_payload();
    return response;
  }
  response.result(http::status::ok);
  response.set(http::field::content_type, asset->content_type);
  response.body() = std::move(asset->body);
  response.prepare_payload();
  // Cleared only after prepare_payload(), so a HEAD for a 1200-byte asset still reports
  // Content-Length 1200, as GET would.
  if (request.method() == http::verb::head) response.body().clear();
  return response;
}

asio::awaitable<void> serve_connection(tcp::socket socket) {
  beast::tcp_stream stream(std::move(socket));
  // Lives outside the loop because one read may also take in the start of the next request, which
  // the next round must find here.
  beast::flat_buffer buffer;
  for (;;) {
    http::request<http::string_body> request;
    // Renewed each round: the 30 seconds cover waiting for a request, reading it and writing its
    // answer. An idle connection therefore ends through read_error.
    stream.expires_after(std::chrono::seconds(30));
    auto [read_error, read_bytes] =
        co_await http::async_read(stream, buffer, request, asio::as_tuple(asio::use_awaitable));
    if (read_error) break;
    auto response = answer(request);
    const bool keep_alive = response.keep_alive();
    if (request.method() == http::verb::head) {
      http::response_serializer<http::string_body> serializer(response);
      // Stops the serializer after the header. HEAD must not send a body, although Content-Length
      // may name a size above 0.
      serializer.split(true);
      auto [write_error, written] =
          co_await http::async_write_header(stream, serializer, asio::as_tuple(asio::use_awaitable));
      if (write_error) break;
    } else {
      auto [write_error, written] = co_await http::async_write(stream, response, asio::as_tuple(asio::use_awaitable));
      if (write_error) break;
    }
    if (!keep_alive) break;
  }
  // The peer may be gone or the timeout may have closed the socket already, so a failed shutdown
  // does not matter.
  beast::error_code ignored;
  stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
}

// Holds only a reference: the acceptor belongs to main and must outlive this coroutine.
asio::awaitable<void> accept_connections(tcp::acceptor& acceptor) {
  for (;;) {
    auto [error, socket] = co_await acceptor.async_accept(asio::as_tuple(asio::use_awaitable));
    if (error == asio::error::operation_aborted) co_return;
    if (error) {
      // Back off briefly instead of spinning on a persistent accept error.
      asio::steady_timer pause(acceptor.get_executor(), std::chrono::milliseconds(50));
      co_await pause.async_wait(asio::as_tuple(asio::use_awaitable));
      continue;
    }
    // Detached, so a slow connection does not hold up the next accept.
    asio::co_spawn(acceptor.get_executor(), serve_connection(std::move(socket)), asio::detached);
  }
}

}  // namespace

int main() {
  try {
    // One thread runs every coroutine and handler, so they need no locks or strands among
    // themselves.
    asio::io_context io(1);
    tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    // The acceptor is already listening here, so a caller may connect as soon as it reads the
    // line. std::endl flushes, which matters when standard output is a pipe.
    std::cout << "listening " << acceptor.local_endpoint().port() << std::endl;

    asio::signal_set signals(io, SIGTERM, SIGINT);
    signals.async_wait([&](const boost::system::error_code&, int) { io.stop(); });

    // A null device or terminal as standard input is not watched: it says nothing about the caller.
    struct stat input {};
    if (::fstat(STDIN_FILENO, &input) == 0 && (S_ISFIFO(input.st_mode) || S_ISSOCK(input.st_mode))) {
      // read() blocks, so it gets its own thread. Incoming bytes are thrown away; end of input or
      // an error ends the loop, and the stop is then posted to the io thread.
      std::thread([&io] {
        char byte;
        while (::read(STDIN_FILENO, &byte, 1) > 0) {
        }
        asio::post(io, [&io] { io.stop(); });
      }).detach();
    }

    asio::co_spawn(io, accept_connections(acceptor), asio::detached);
    io.run();
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "tovane_asset_server: " << e.what() << std::endl;
    return 1;
  }
}
