#pragma once
// Assembles an application: plugins and managed states in registration order, the callbacks, then
// build() with the application context and a backend.

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <typeindex>
#include <vector>

#include <boost/core/demangle.hpp>

#include "base/clock.hpp"
#include "base/result.hpp"
#include "framework/application.hpp"

namespace tovane::framework {

// Makes the backend once the plugins have been prepared.
using backend_factory = std::function<tovane::result<std::unique_ptr<backend>>()>;

class builder {
 public:
  builder();

  builder& plugin(std::unique_ptr<framework::plugin> p);
  // Registers a managed state, looked up by type; registering a type twice is a programming error
  // and throws std::logic_error.
  template <class T>
  builder& manage(std::shared_ptr<T> state) {
    const std::type_index type(typeid(T));
    for (const auto& s : states_)
      if (s.first == type) throw std::logic_error("state registered twice: " + boost::core::demangle(typeid(T).name()));
    states_.emplace_back(type, std::shared_ptr<void>(state, state.get()));
    order_.push_back("state " + boost::core::demangle(typeid(T).name()));
    return *this;
  }
  template <class T>
  builder& manage() {
    return manage(std::make_shared<T>());
  }
  builder& on_window_event(window_listener listener);
  builder& invoke_handler(framework::invoke_handler handler);
  builder& setup(setup_hook hook);
  builder& arguments(std::vector<std::string> args);
  builder& clock(tovane::clock c);
  // Async runtime workers; default one per processor.
  builder& workers(int count);

  // What was registered, in order: "plugin {name}", "state {type}", "window-event listener",
  // "invoke handler", "setup hook".
  const std::vector<std::string>& registration_order() const { return order_; }

  // Prepares the plugins, makes the backend, builds the application and initialises the plugins,
  // each in registration order. Answers null when a plugin handed this start to a running instance
  // (the process should end with code 0), before the backend is made; fails with the first
  // plugin's error or the backend's. Call on the thread that will run the loop. Consumes the builder.
  tovane::result<std::unique_ptr<application>> build(app_context context, backend_factory make_backend);
  tovane::result<std::unique_ptr<application>> build(app_context context, std::unique_ptr<backend> backend);

 private:
  std::vector<std::unique_ptr<framework::plugin>> plugins_;
  std::vector<std::pair<std::type_index, std::shared_ptr<void>>> states_;
  std::vector<window_listener> window_listeners_;
  framework::invoke_handler invoke_handler_;
  setup_hook setup_;
  std::vector<std::string> arguments_;
  tovane::clock clock_;
  int workers_ = 0;
  std::vector<std::string> order_;
};

}  // namespace tovane::framework
