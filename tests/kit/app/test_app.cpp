#include "app/test_app.hpp"

#include <thread>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>

namespace tovane::kit {

test_app::test_app(double clock_speed, int workers)
    : clock_(clock_speed),
      work_(std::make_unique<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>>(
          io_.get_executor())) {
  for (int i = 0; i < workers; ++i) workers_.emplace_back([this] { io_.run(); });
}

test_app::~test_app() {
  work_.reset();
  io_.stop();
  for (auto& t : workers_) t.join();
  blocking_.join();
  main_.join();
}

void test_app::emit(std::string_view event, const json::value& payload) {
  std::lock_guard lock(events_mutex_);
  events_.push_back({std::string(event), payload});
}

boost::asio::any_io_executor test_app::executor() { return io_.get_executor(); }
boost::asio::any_io_executor test_app::blocking_executor() { return blocking_.get_executor(); }

void test_app::post_main(std::function<void()> task) { boost::asio::post(main_, std::move(task)); }

std::vector<recorded_event> test_app::events() const {
  std::lock_guard lock(events_mutex_);
  return events_;
}

std::vector<json::value> test_app::payloads(std::string_view name) const {
  std::lock_guard lock(events_mutex_);
  std::vector<json::value> out;
  for (const auto& e : events_)
    if (e.name == name) out.push_back(e.payload);
  return out;
}

void* test_app::find_state(std::type_index type) {
  auto it = states_.find(type);
  return it == states_.end() ? nullptr : it->second.get();
}

}  // namespace tovane::kit
