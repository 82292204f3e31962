/*
 * Checks when a TLS setup hands out the same SSL context again and when it makes another. The
 * setup holds its own context store, and get is passed the setup it belongs to. Contexts are
 * compared as shared pointers, so equal means the very same object.
 */
#include "net/client_tls_context.hpp"

#include <gtest/gtest.h>

#include <latch>
#include <memory>
#include <thread>
#include <vector>

#include <boost/asio/ssl/context.hpp>

#include "net/http_types.hpp"

namespace tovane::net {
namespace {

using context_ptr = std::shared_ptr<boost::asio::ssl::context>;

// The context each of `threads` threads gets from the setup, all asking while all are alive, so
// that no thread id is reused between them.
std::vector<context_ptr> contexts_on_threads(const tls_config& config, std::size_t threads) {
  // Sized in advance, so each thread writes a slot of its own and needs no lock; the joins below
  // make those writes visible to the caller.
  std::vector<context_ptr> seen(threads);
  std::latch all_asked(static_cast<std::ptrdiff_t>(threads));
  std::vector<std::thread> workers;
  for (std::size_t i = 0; i < threads; ++i)
    workers.emplace_back([&, i] {
      seen[i] = config.context.get(config);
      all_asked.arrive_and_wait();
    });
  for (auto& w : workers) w.join();
  return seen;
}

TEST(client_tls_context, a_setup_makes_one_context_that_every_thread_shares) {
  tls_config config;
  const auto here = config.context.get(config);
  ASSERT_TRUE(here);
  EXPECT_EQ(config.context.get(config), here);
  for (const auto& other : contexts_on_threads(config, 3)) EXPECT_EQ(other, here);
}

TEST(client_tls_context, a_setup_per_thread_gives_each_thread_a_context_of_its_own_and_keeps_it) {
  tls_config config;
  config.context_per_thread = true;
  const auto here = config.context.get(config);
  ASSERT_TRUE(here);
  EXPECT_EQ(config.context.get(config), here);
  const auto others = contexts_on_threads(config, 3);
  for (std::size_t i = 0; i < others.size(); ++i) {
    ASSERT_TRUE(others[i]);
    EXPECT_NE(others[i], here);
    // With three threads this compares 1 with 0, then 2 with 0 and 1, so each pair is checked
    // once.
    for (std::size_t j = 0; j < i; ++j) EXPECT_NE(others[i], others[j]);
  }
  // Contexts made for other threads, while within the capacity, do not push out this thread's own.
  EXPECT_EQ(config.context.get(config), here);
}

TEST(client_tls_context, contexts_per_thread_beyond_the_capacity_replace_the_oldest) {
  tls_config config;
  config.context_per_thread = true;
  const auto first = config.context.get(config);
  ASSERT_TRUE(first);
  (void)contexts_on_threads(config, client_tls_context::thread_capacity);
  // This thread's context plus thread_capacity others is one more than fits, so the oldest, the
  // one made here, has been dropped and is made anew.
  const auto again = config.context.get(config);
  ASSERT_TRUE(again);
  // The pointer still held in first keeps the old object alive, so the new one cannot reuse its
  // address and look equal.
  EXPECT_NE(again, first);
  EXPECT_TRUE(first->native_handle());  // still whole for a connection that holds it
}

// Failure shows as a null pointer, on the first thread and on later ones, whether the context is
// shared or not.
TEST(client_tls_context, a_setup_that_cannot_be_made_gives_no_context_on_any_thread) {
  for (const bool per_thread : {false, true}) {
    SCOPED_TRACE(per_thread ? "per thread" : "shared");
    tls_config config;
    config.context_per_thread = per_thread;
    config.configure = [](ssl_ctx_st*) -> result<void> { return fail("no"); };
    EXPECT_FALSE(config.context.get(config));
    for (const auto& other : contexts_on_threads(config, 2)) EXPECT_FALSE(other);
  }
}

}  // namespace
}  // namespace tovane::net
