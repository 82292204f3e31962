#pragma once
// Single instance: the first start listens on a Unix socket in $XDG_RUNTIME_DIR (owner-only,
// keyed by the identifier); a later start hands it its arguments and working directory and ends.
// A lock file orders the starts' decisions and the listener's removal; the listener goes away as
// soon as its application is asked to exit, so a start from then on becomes the next instance.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "framework/plugin.hpp"

namespace tovane::framework {

// Receives a second start's arguments (the program's path first) and working directory, on the
// main thread, after the deep-link plugin has seen them.
using second_start_handler =
    std::function<void(application& app, const std::vector<std::string>& args, const std::string& cwd)>;

class single_instance_plugin final : public plugin {
 public:
  explicit single_instance_plugin(second_start_handler handler);
  ~single_instance_plugin() override;

  std::string_view name() const override { return "single-instance"; }
  // Finds a running instance and hands this start over (end_process), or binds the socket that
  // this start will listen on. Fails when the guard's folder or socket cannot be made private to
  // this user, or when a running instance did not take the arguments.
  tovane::result<init_outcome> prepare(const app_context& context, const std::vector<std::string>& args) override;
  // Starts answering later starts on the socket that prepare bound.
  tovane::result<init_outcome> initialize(application& app) override;
  // At the exit request: stops listening and removes the socket.
  void on_run_event(application& app, const run_event& event) override;

  // The folder that holds the guard: $XDG_RUNTIME_DIR, else a private folder of this user in /tmp.
  static tovane::result<std::filesystem::path> guard_dir();

 private:
  struct bound_socket;
  struct listener;
  second_start_handler handler_;
  std::unique_ptr<bound_socket> bound_;
  std::shared_ptr<listener> listener_;
};

}  // namespace tovane::framework
