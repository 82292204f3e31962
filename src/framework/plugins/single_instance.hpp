#pragma once
// Single instance: the first start listens on a Unix socket in $XDG_RUNTIME_DIR (owner-only,
// keyed by the identifier); a later start hands it its arguments and working directory and ends.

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
  // Finds a running instance and hands this start over (end_process), or becomes the one that
  // listens. Fails when the guard's folder or socket cannot be made private to this user.
  tovane::result<init_outcome> initialize(application& app) override;

  // The folder that holds the guard: $XDG_RUNTIME_DIR, else a private folder of this user in /tmp.
  static tovane::result<std::filesystem::path> guard_dir();

 private:
  struct listener;
  second_start_handler handler_;
  std::shared_ptr<listener> listener_;
};

}  // namespace tovane::framework
