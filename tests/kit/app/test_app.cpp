/*
 * Runs an io_context on worker threads beside two thread pools, and records emitted events behind
 * one lock shared by emit, fail_emits and the readers. A work guard keeps idle workers inside
 * run() until the destructor ends them.
 */
#include "app/test_app.hpp"

#include <algorithm>
#include <stdexcept>
#include <thread>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>

// GCC says ThreadSanitizer by __SANITIZE_THREAD__, clang only by __has_feature(thread_sanitizer).
#if defined(__SANITIZE_THREAD__)
#define TOVANE_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define TOVANE_THREAD_SANITIZER 1
#endif
#endif

namespace tovane::kit {
namespace {

// ThreadSanitizer slows real work (a TLS handshake, a process start) several times over; a fast
// clock runs slower there, so those steps keep the headroom they have in other builds.
double for_this_build(double clock_speed) {
#if defined(TOVANE_THREAD_SANITIZER)
  // With ThreadSanitizer a speed of 20 becomes 5, and 2 becomes 1 rather than 0.5; speeds up to 1
  // pass unchanged.
  return clock_speed <= 1.0 ? clock_speed : std::max(1.0, clock_speed / 4);
#else
  return clock_speed;
#endif
}

}  // namespace

test_app::test_app(double clock_speed, int workers)
    : clock_(for_this_build(clock_speed)),
      work_(std::make_unique<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>>(
          io_.get_executor())) {
  for (int i = 0; i < workers; ++i) workers_.emplace_back([this] { io_.run(); });
}

test_app::~test_app() {
  work_.reset();
  // stop() makes the workers return without draining io_, so handlers still queued there do not
  // run. The pools differ: join() waits for their queued tasks. main_ comes last, so a blocking
  // task can still post to it while finishing.
  io_.stop();
  for (auto& t : workers_) t.join();
  blocking_.join();
  main_.join();
}

void test_app::emit(std::string_view event, const json::value& payload) {
  auto emitted = emitted_.lock();
  if (emitted->failures_left > 0) {
    // Counted down before the throw, so each failing emit uses up one failure.
    --emitted->failures_left;
    throw std::runtime_error(emitted->failure);
  }
  emitted->events.push_back({std::string(event), payload});
}

void test_app::fail_emits(std::size_t count, std::string text) {
  auto emitted = emitted_.lock();
  // Replaces what is left of an earlier call instead of adding to it; a count of 0 cancels pending
  // failures.
  emitted->failures_left = count;
  emitted->failure = std::move(text);
}

boost::asio::any_io_executor test_app::executor() { return io_.get_executor(); }
boost::asio::any_io_executor test_app::blocking_executor() { return blocking_.get_executor(); }

void test_app::post_main(std::function<void()> task) { boost::asio::post(main_, std::move(task)); }

std::vector<recorded_event> test_app::events() const { return emitted_.lock()->events; }

std::vector<json::value> test_app::payloads(std::string_view name) const {
  const auto emitted = emitted_.lock();
  std::vector<json::value> out;
  for (const auto& e : emitted->events)
    if (e.name == name) out.push_back(e.payload);
  return out;
}

void* test_app::find_state(std::type_index type) {
  // The map has no lock, so register states before other threads look them up.
  auto it = states_.find(type);
  return it == states_.end() ? nullptr : it->second.get();
}

}  // namespace tovane::kit
