#pragma once
// A headless backend whose hand-over of tasks to the main thread can be made to throw, as a
// toolkit's can when it cannot queue one: tests see what a background task does with that.

#include <cstddef>
#include <functional>
#include <stdexcept>
#include <string>
#include <utility>

#include "base/guarded.hpp"
#include "framework/app.hpp"
#include "framework/headless/headless_backend.hpp"

namespace tovane::kit {

class failing_post_backend final : public framework::headless::backend {
 public:
  using framework::headless::backend::backend;

  // The next `count` posts made on app's async runtime threads throw std::runtime_error(text) and
  // queue nothing; posts from other threads (the test's, the main thread) go through. Any thread.
  void fail_runtime_posts(framework::app& app, std::size_t count, std::string text) {
    failing_.set({&app, count, std::move(text)});
  }

  void post(std::function<void()> task) override {
    {
      auto failing = failing_.lock();
      if (failing->left > 0 && failing->app->on_runtime_thread()) {
        --failing->left;
        throw std::runtime_error(failing->text);
      }
    }
    framework::headless::backend::post(std::move(task));
  }

 private:
  struct failing_posts {
    framework::app* app = nullptr;
    std::size_t left = 0;
    std::string text;
  };
  guarded<failing_posts> failing_;
};

}  // namespace tovane::kit
