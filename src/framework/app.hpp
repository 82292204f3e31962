#pragma once
// The application handle that subsystem code receives: managed states by type, events to pages,
// the async runtime, the blocking pool, the clock and the main thread. Implemented by the framework.

#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <typeindex>

#include <boost/asio/any_io_executor.hpp>
#include <boost/core/demangle.hpp>

#include "base/clock.hpp"
#include "json/value.hpp"

namespace tovane::framework {

class app {
 public:
  virtual ~app() = default;

  // The managed state of type T, or null when none is registered. Any thread.
  template <class T>
  T* try_state() {
    return static_cast<T*>(find_state(std::type_index(typeid(T))));
  }
  // The managed state of type T; asking for one that is not registered is a programming error
  // and throws std::logic_error naming the type, in every build.
  template <class T>
  T& state() {
    T* s = try_state<T>();
    if (s == nullptr) throw std::logic_error("state not registered: " + boost::core::demangle(typeid(T).name()));
    return *s;
  }

  // Sends an event with its payload to every page of every window. Any thread.
  virtual void emit(std::string_view event, const json::value& payload) = 0;
  // The multi-threaded async runtime on which commands and background tasks run as coroutines.
  virtual boost::asio::any_io_executor executor() = 0;
  // Whether the calling thread is one of that runtime's: a wait there can hold up the very work it
  // waits for. Any thread.
  virtual bool on_runtime_thread() = 0;
  // The pool for blocking work (process waits, hashing, unpacking); never block an async worker.
  virtual boost::asio::any_io_executor blocking_executor() = 0;
  // The one clock seam.
  virtual const tovane::clock& clock() const = 0;
  // Runs a task on the main thread (FIFO per caller). Any thread.
  virtual void post_main(std::function<void()> task) = 0;

 protected:
  virtual void* find_state(std::type_index type) = 0;
};

}  // namespace tovane::framework
