// Benchmark (not a test): the CPU of bare client handshakes with the team proxy's TLS setup, the
// floor of the proxy's cost per request. Runs N times connect, full handshake with the pin check
// and close against one upstream, from `connections` loops at once on one worker per processor,
// with the pinned client's own shared context (no session is kept or resumed), and prints this
// process's CPU per handshake (utime+stime / N) and the handshakes per second.
// Usage: tls_handshake_bench --port PORT --fp PIN [--connections C] [--count N] [--threads T]

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "../process_usage.hpp"
#include "hub/pin_verifier.hpp"
#include "net/client_tls_context.hpp"

namespace asio = boost::asio;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;

namespace {

struct counters {
  std::atomic<long> started{0};
  std::atomic<long> done{0};
  std::atomic<long> failed{0};
};

// Handshakes one after another until the shared count is reached.
asio::awaitable<void> handshake_loop(ssl::context& context, tcp::endpoint upstream, long total, counters& count) {
  constexpr auto tuple_awaitable = asio::as_tuple(asio::use_awaitable);
  auto executor = co_await asio::this_coro::executor;
  while (count.started.fetch_add(1) < total) {
    ssl::stream<tcp::socket> stream(executor, context);
    auto [connect_error] = co_await stream.next_layer().async_connect(upstream, tuple_awaitable);
    bool ok = !connect_error;
    if (ok) {
      auto [handshake_error] = co_await stream.async_handshake(ssl::stream_base::client, tuple_awaitable);
      ok = !handshake_error;
    }
    boost::system::error_code ignored;
    stream.next_layer().shutdown(tcp::socket::shutdown_both, ignored);
    stream.next_layer().close(ignored);
    if (!ok) count.failed.fetch_add(1);
    count.done.fetch_add(1);
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::string fp;
  unsigned short port = 0;
  long connections = 16;
  long total = 5000;
  unsigned workers = std::max(1u, std::thread::hardware_concurrency());
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    const std::string value = argv[i + 1];
    if (option == "--port")
      port = static_cast<unsigned short>(std::atoi(value.c_str()));
    else if (option == "--fp")
      fp = value;
    else if (option == "--connections")
      connections = std::max(1L, std::atol(value.c_str()));
    else if (option == "--count")
      total = std::max(1L, std::atol(value.c_str()));
    else if (option == "--threads")
      workers = static_cast<unsigned>(std::max(1, std::atoi(value.c_str())));
    else {
      std::cerr << "unknown option " << option << "\n";
      return 2;
    }
  }
  if (port == 0 || fp.empty()) {
    std::cerr << "usage: tls_handshake_bench --port PORT --fp PIN [--connections C] [--count N] [--threads T]\n";
    return 2;
  }

  // The proxy's own TLS setup: the pinned client's configuration and the context it makes once.
  auto client = tovane::hub::build_pinned_client(fp, std::nullopt);
  if (!client) {
    std::cerr << client.error() << "\n";
    return 1;
  }
  auto context = client->tls->context.get(*client->tls);
  if (!context) {
    std::cerr << "no TLS context\n";
    return 1;
  }

  const tcp::endpoint upstream(asio::ip::make_address("127.0.0.1"), port);
  asio::io_context io(static_cast<int>(workers));
  counters count;
  const double cpu_before = tovane::bench::cpu_seconds();
  const auto started = std::chrono::steady_clock::now();
  for (long i = 0; i < connections; ++i)
    asio::co_spawn(asio::make_strand(io), handshake_loop(*context, upstream, total, count), asio::detached);
  std::vector<std::thread> threads;
  for (unsigned i = 0; i < workers; ++i) threads.emplace_back([&io] { io.run(); });
  for (auto& t : threads) t.join();
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - started;
  const double cpu = tovane::bench::cpu_seconds() - cpu_before;

  const long done = count.done.load();
  std::printf("handshakes %ld failed %ld connections %ld cpu_ms/handshake %.3f handshakes/s %.0f\n", done,
              count.failed.load(), connections, done ? cpu * 1000.0 / static_cast<double>(done) : 0.0,
              static_cast<double>(done) / elapsed.count());
  return count.failed.load() == 0 ? 0 : 1;
}
