// Benchmark (not a test): the CPU of bare client handshakes with the team proxy's TLS setup, the
// floor of the proxy's cost per request. Runs N times connect, full handshake with the pin check
// and close against one upstream, from `connections` loops at once on one worker per processor,
// with the proxy's pinned client, a context per thread (`--contexts shared`: one context for all
// threads; `--contexts own-library`: a context per thread, each in an OpenSSL library context of
// its own, which the proxy cannot use, see below). No session is kept or resumed. Prints this
// process's CPU per handshake (utime+stime / N) and the handshakes per second.
// Usage: tls_handshake_bench --port PORT --fp PIN [--connections C] [--count N] [--threads T]
//        [--contexts per-thread|shared|own-library] [--io shared|per-thread]
// `--io per-thread` gives each worker an io_context of its own, so that a connection stays on the
// thread it started on, as in a process per worker.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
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
#include <openssl/ssl.h>

#include "../process_usage.hpp"
#include "hub/pin_verifier.hpp"
#include "hub/proxy/pinned_client_cache.hpp"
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

// The contexts of one run: the setup's own (shared or per thread), or, for own-library, one per
// thread in a library context of its own. OpenSSL 3.0 cannot free a library context while a thread
// that used it still runs (the thread's exit handler reads the freed context), so these are freed
// only after every worker thread has ended, which a long-lived proxy cannot promise.
class run_contexts {
 public:
  run_contexts(const tovane::net::tls_config& tls, bool own_library) : tls_(tls), own_library_(own_library) {}
  ~run_contexts() {
    owned_.clear();
    for (auto* library : libraries_) OSSL_LIB_CTX_free(library);
  }
  run_contexts(const run_contexts&) = delete;
  run_contexts& operator=(const run_contexts&) = delete;

  // The context for a connection started on the calling thread.
  std::shared_ptr<ssl::context> get() {
    if (!own_library_) return tls_.context.get(tls_);
    std::lock_guard lock(mutex_);
    const auto thread = std::this_thread::get_id();
    for (auto& [id, context] : owned_)
      if (id == thread) return context;
    OSSL_LIB_CTX* library = OSSL_LIB_CTX_new();
    libraries_.push_back(library);
    SSL_CTX* handle = library ? SSL_CTX_new_ex(library, nullptr, TLS_client_method()) : nullptr;
    if (!handle) return nullptr;
    auto context = std::make_shared<ssl::context>(handle);
    if (!tls_.configure(handle)) return nullptr;
    SSL_CTX_set_session_cache_mode(handle, SSL_SESS_CACHE_OFF);
    SSL_CTX_set_options(handle, SSL_OP_NO_TICKET);
    SSL_CTX_set_alpn_protos(handle, reinterpret_cast<const unsigned char*>("\x08http/1.1"), 9);
    owned_.emplace_back(thread, context);
    return context;
  }

 private:
  const tovane::net::tls_config& tls_;
  const bool own_library_;
  std::mutex mutex_;
  std::vector<OSSL_LIB_CTX*> libraries_;
  std::vector<std::pair<std::thread::id, std::shared_ptr<ssl::context>>> owned_;
};

// Handshakes one after another until the shared count is reached, each with the context given to
// the thread it starts on, as the proxy's client takes it.
asio::awaitable<void> handshake_loop(run_contexts& contexts, tcp::endpoint upstream, long total, counters& count) {
  constexpr auto tuple_awaitable = asio::as_tuple(asio::use_awaitable);
  auto executor = co_await asio::this_coro::executor;
  while (count.started.fetch_add(1) < total) {
    const auto context = contexts.get();
    if (!context) {
      count.failed.fetch_add(1);
      count.done.fetch_add(1);
      continue;
    }
    ssl::stream<tcp::socket> stream(executor, *context);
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
  std::string contexts = "per-thread";
  std::string io = "shared";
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
    else if (option == "--contexts")
      contexts = value;
    else if (option == "--io")
      io = value;
    else if (option == "--threads")
      workers = static_cast<unsigned>(std::max(1, std::atoi(value.c_str())));
    else {
      std::cerr << "unknown option " << option << "\n";
      return 2;
    }
  }
  if (port == 0 || fp.empty() || (contexts != "per-thread" && contexts != "shared" && contexts != "own-library") ||
      (io != "shared" && io != "per-thread")) {
    std::cerr << "usage: tls_handshake_bench --port PORT --fp PIN [--connections C] [--count N] [--threads T] "
                 "[--contexts per-thread|shared|own-library] [--io shared|per-thread]\n";
    return 2;
  }

  // The proxy's own TLS setup, or the pinned client's plain one with a context shared by all.
  tovane::hub::pinned_client_cache proxy_clients;
  auto client = contexts == "shared" ? tovane::hub::build_pinned_client(fp, std::nullopt) : proxy_clients.get(fp);
  if (!client) {
    std::cerr << client.error() << "\n";
    return 1;
  }

  run_contexts run(*client->tls, contexts == "own-library");  // outlives the io_context and its threads
  const tcp::endpoint upstream(asio::ip::make_address("127.0.0.1"), port);
  // One io_context run by every worker, as the proxy's runtime is run, or one per worker, each
  // keeping its connections on its own thread.
  const bool split = io == "per-thread";
  std::vector<std::unique_ptr<asio::io_context>> ios;
  for (unsigned i = 0; i < (split ? workers : 1u); ++i)
    ios.push_back(std::make_unique<asio::io_context>(split ? 1 : static_cast<int>(workers)));
  counters count;
  const double cpu_before = tovane::bench::cpu_seconds();
  const auto started = std::chrono::steady_clock::now();
  for (long i = 0; i < connections; ++i)
    asio::co_spawn(asio::make_strand(*ios[static_cast<std::size_t>(i) % ios.size()]),
                   handshake_loop(run, upstream, total, count), asio::detached);
  std::vector<std::thread> threads;
  for (unsigned i = 0; i < workers; ++i) threads.emplace_back([&ios, i] { ios[i % ios.size()]->run(); });
  for (auto& t : threads) t.join();
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - started;
  const double cpu = tovane::bench::cpu_seconds() - cpu_before;

  const long done = count.done.load();
  std::printf("handshakes %ld failed %ld connections %ld cpu_ms/handshake %.3f handshakes/s %.0f\n", done,
              count.failed.load(), connections, done ? cpu * 1000.0 / static_cast<double>(done) : 0.0,
              static_cast<double>(done) / elapsed.count());
  return count.failed.load() == 0 ? 0 : 1;
}
