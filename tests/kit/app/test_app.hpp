#pragma once
// A small in-process application handle for tests of subsystem code: real async runtime and
// blocking pool threads, states registered by the test, events recorded, a clock of any speed.

#include <any>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <typeindex>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>

#include "base/guarded.hpp"
#include "framework/app.hpp"

namespace tovane::kit {

struct recorded_event {
  std::string name;
  json::value payload;
};

class test_app final : public framework::app {
 public:
  explicit test_app(double clock_speed = 1.0, int workers = 2);
  ~test_app() override;

  // Registers a state owned by this app; T must be default-constructible.
  template <class T>
  T& add_state() {
    auto holder = std::make_shared<T>();
    T* raw = holder.get();
    states_[std::type_index(typeid(T))] = std::shared_ptr<void>(holder, raw);
    return *raw;
  }

  // Records the event, or throws while failures set by fail_emits are left.
  void emit(std::string_view event, const json::value& payload) override;
  boost::asio::any_io_executor executor() override;
  bool on_runtime_thread() override { return io_.get_executor().running_in_this_thread(); }
  boost::asio::any_io_executor blocking_executor() override;
  const tovane::clock& clock() const override { return clock_; }
  // Runs main-thread tasks at once on a dedicated thread standing in for the main thread.
  void post_main(std::function<void()> task) override;

  // Events sent so far, in order.
  std::vector<recorded_event> events() const;
  // Events with this name sent so far.
  std::vector<json::value> payloads(std::string_view name) const;
  // The next `count` emits throw std::runtime_error(text) and record nothing. Any thread.
  void fail_emits(std::size_t count, std::string text);

 protected:
  void* find_state(std::type_index type) override;

 private:
  tovane::clock clock_;
  boost::asio::io_context io_;
  std::unique_ptr<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work_;
  std::vector<std::thread> workers_;
  boost::asio::thread_pool blocking_{4};
  boost::asio::thread_pool main_{1};
  std::map<std::type_index, std::shared_ptr<void>> states_;
  struct emitted {
    std::vector<recorded_event> events;
    std::size_t failures_left = 0;
    std::string failure;
  };
  guarded<emitted> emitted_;
};

}  // namespace tovane::kit
