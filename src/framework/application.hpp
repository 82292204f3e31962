#pragma once
// The real application handle: managed states, plugins, windows, the page bridge's dispatch, the
// async runtime (up to one worker per processor) and the blocking pool, both started on demand. Made by framework::builder.

#include <any>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <typeindex>
#include <vector>

#include <boost/asio/signal_set.hpp>

#include "base/clock.hpp"
#include "base/result.hpp"
#include "framework/app.hpp"
#include "framework/app_context.hpp"
#include "framework/backend.hpp"
#include "framework/events.hpp"
#include "framework/invocation.hpp"
#include "framework/menu_model.hpp"
#include "framework/plugin.hpp"
#include "framework/window.hpp"
#include "framework/window_options.hpp"
#include "framework/worker_pool.hpp"

namespace tovane::framework {

class application;

using run_callback = std::function<void(application&, const run_event&)>;
using window_listener = std::function<void(window&, window_event&)>;
// Takes a call that passed the access check; answers false when it knows no such command, and then
// the framework answers "Command {name} not found".
using invoke_handler = std::function<bool(application&, invocation)>;
using setup_hook = std::function<tovane::result<void>(application&)>;
using menu_handler = std::function<void(application&, std::string_view item_id)>;

class application final : public app {
 public:
  ~application() override;
  application(const application&) = delete;
  application& operator=(const application&) = delete;

  // framework::app
  void emit(std::string_view event, const json::value& payload) override;
  boost::asio::any_io_executor executor() override;
  bool on_runtime_thread() override;
  boost::asio::any_io_executor blocking_executor() override;
  const tovane::clock& clock() const override { return clock_; }
  void post_main(std::function<void()> task) override;

  // Creates a window; fails with the backend's text, or when the label is taken. Main thread.
  tovane::result<std::shared_ptr<window>> create_window(window_options options);
  // The open window with this label, or null. Main thread.
  std::shared_ptr<window> get_window(std::string_view label) const;
  std::vector<std::shared_ptr<window>> windows() const;

  // The menu of every window, present and future; remove_menu takes it away. Main thread.
  tovane::result<void> set_menu(menu_bar menu);
  tovane::result<void> remove_menu();
  const std::optional<menu_bar>& menu() const { return menu_; }
  // Receives every menu item chosen in any window, on the main thread.
  void on_menu_event(menu_handler handler) { menu_handler_ = std::move(handler); }

  // The registered plugin of type P, or null.
  template <class P>
  P* plugin() const {
    for (const auto& p : plugins_)
      if (auto* found = dynamic_cast<P*>(p.get())) return found;
    return nullptr;
  }

  // Ends the application: exit_requested, then exit, then the loop ends with this code. Any thread.
  void exit(int code);
  // Ends the application like exit(0) and then starts the program anew with the same arguments.
  void restart();

  const app_context& context() const { return context_; }
  // The program's command-line arguments, the program's path first.
  const std::vector<std::string>& arguments() const { return arguments_; }
  backend& native_backend() { return *backend_; }

  // Runs the event loop: the setup hook once when ready (an error ends the program with
  // "Failed to setup app: {error}" and code 101), then the callbacks until the loop ends. SIGTERM,
  // SIGINT and SIGHUP end it like closing the last window; a second one ends the process at once.
  // Returns the exit code. Call once, on the thread that built the application.
  int run(run_callback on_run_event);

 protected:
  void* find_state(std::type_index type) override;

 private:
  friend class builder;
  friend class window;
  application(app_context context, std::unique_ptr<backend> backend, tovane::clock clock, int workers);

  void on_window_destroyed(window& w);
  void dispatch_window_event(window& w, window_event& event);
  void dispatch_page_call(window& w, std::string_view text, std::string_view page_url, bool top_frame);
  void dispatch_menu_item(std::string_view id);
  std::optional<command_result> handle_plugin_command(window& w, std::string_view key, const json::value& args);
  std::optional<command_result> handle_window_command(window& w, std::string_view command, const json::value& args);
  std::optional<command_result> handle_event_command(window& w, std::string_view command, const json::value& args);
  void send_run_event(const run_event& event);
  void begin_exit(std::optional<int> code);
  void watch_exit_signals();

  app_context context_;
  std::unique_ptr<backend> backend_;
  tovane::clock clock_;
  worker_pool runtime_;
  worker_pool blocking_;
  // Destroyed before the runtime's io_context, after its threads have ended.
  boost::asio::signal_set exit_signals_;

  std::vector<std::unique_ptr<framework::plugin>> plugins_;
  std::map<std::type_index, std::shared_ptr<void>> states_;
  std::vector<window_listener> window_listeners_;
  invoke_handler invoke_handler_;
  setup_hook setup_;
  menu_handler menu_handler_;
  run_callback run_callback_;
  std::vector<std::string> arguments_;

  std::map<std::string, std::shared_ptr<window>, std::less<>> windows_;
  std::optional<menu_bar> menu_;
  bool exiting_ = false;
  bool restart_ = false;
  int exit_code_ = 0;
};

}  // namespace tovane::framework
