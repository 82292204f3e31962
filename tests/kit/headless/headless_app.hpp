#pragma once
// An application on the headless backend with its loop on a thread of its own, standing in for
// the main thread; tests run main-thread work through on_main() and watch the backend's records.

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "framework/app_origin.hpp"
#include "framework/application.hpp"
#include "framework/builder.hpp"
#include "framework/headless/headless_backend.hpp"

namespace tovane::kit {

// Admits every call from "main" and refuses the rest, as a grant table with one window would;
// pages of the app's own origin count as embedded.
inline framework::access_check main_window_only() {
  return [](std::string_view label, std::string_view url,
            std::string_view command) -> tovane::result<framework::caller_page> {
    if (label == "main") return framework::caller_page{url.starts_with(std::string(framework::app_origin) + "/")};
    return tovane::fail("Command " + std::string(command) + " not allowed by ACL");
  };
}

class headless_app {
 public:
  explicit headless_app(framework::builder b = {}, framework::headless::options opts = {},
                        framework::access_check check = main_window_only(),
                        const std::function<void(framework::app_context&)>& shape_context = {})
      : headless_app(std::make_unique<framework::headless::backend>(std::move(opts)), std::move(b), std::move(check),
                     shape_context) {}
  // The same on a backend the test made (one whose posts fail, say).
  headless_app(std::unique_ptr<framework::headless::backend> backend, framework::builder b,
               framework::access_check check = main_window_only(),
               const std::function<void(framework::app_context&)>& shape_context = {}) {
    backend_ = backend.get();
    framework::app_context context;
    context.identifier = "ai.tovane.test";
    context.deep_link_schemes = {"tovane"};
    context.check_access = std::move(check);
    if (shape_context) shape_context(context);
    auto built = b.build(std::move(context), std::move(backend));
    if (!built) throw std::runtime_error(built.error());
    app_ = std::move(*built);
    loop_ = std::thread([this] {
      exit_code_ = app_->run([this](framework::application&, const framework::run_event& e) {
        std::lock_guard lock(mutex_);
        run_events_.push_back(e.kind);
      });
      std::lock_guard lock(mutex_);
      ended_ = true;
    });
  }
  ~headless_app() {
    app_->exit(0);
    loop_.join();
  }

  framework::application& app() { return *app_; }
  framework::headless::backend& backend() { return *backend_; }

  // Runs fn on the main thread and waits for its result.
  template <class F>
  auto on_main(F fn) -> decltype(fn()) {
    using R = decltype(fn());
    auto task = std::make_shared<std::packaged_task<R()>>(std::move(fn));
    auto result = task->get_future();
    app_->post_main([task] { (*task)(); });
    return result.get();
  }

  std::shared_ptr<framework::window> open(std::string label, std::string url = framework::app_url("index.html")) {
    return on_main([&] {
      framework::window_options o;
      o.label = label;
      o.url = url;
      o.init_scripts = {"window.x = 1;"};
      auto w = app_->create_window(o);
      EXPECT_TRUE(w) << (w ? "" : w.error());
      return w ? *w : nullptr;
    });
  }

  // The answer of a page's call, waited for up to 40 seconds: behind megabytes of queued messages in a
  // sanitizer build on a loaded machine, the main loop can need more than ten.
  framework::headless::bridge_answer call(const std::string& label, const std::string& url, const std::string& cmd,
                                          json::value args = json::value::object()) {
    auto f = backend_->invoke(label, url, cmd, std::move(args));
    if (f.wait_for(std::chrono::seconds(40)) != std::future_status::ready) return {false, "no answer"};
    return f.get();
  }

  std::vector<framework::run_event_kind> run_events() {
    std::lock_guard lock(mutex_);
    return run_events_;
  }
  bool ended() {
    std::lock_guard lock(mutex_);
    return ended_;
  }
  int exit_code() const { return exit_code_; }

 private:
  framework::headless::backend* backend_ = nullptr;
  std::unique_ptr<framework::application> app_;
  std::thread loop_;
  std::mutex mutex_;
  std::vector<framework::run_event_kind> run_events_;
  bool ended_ = false;
  int exit_code_ = -1;
};

}  // namespace tovane::kit
