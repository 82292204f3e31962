#pragma once
// Process: ending the application, and restarting it after an update.

#include "framework/plugin.hpp"

namespace tovane::framework {

class process_plugin final : public plugin {
 public:
  std::string_view name() const override { return "process"; }
  // Runs the exit events and ends the loop with this code. Any thread.
  void exit(application& app, int code);
  // Like exit(0), then starts the program anew with the same arguments. Any thread.
  void restart(application& app);
};

}  // namespace tovane::framework
