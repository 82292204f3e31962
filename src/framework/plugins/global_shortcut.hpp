#pragma once
// Global shortcut: one handler per registered key combination, system-wide.

#include <functional>

#include "framework/accelerator.hpp"
#include "framework/plugin.hpp"

namespace tovane::framework {

using shortcut_handler = std::function<void(application& app, const accelerator& keys, bool pressed)>;

class global_shortcut_plugin final : public plugin {
 public:
  std::string_view name() const override { return "global-shortcut"; }
  // Registers the combination; fails with the desktop's text (for example when another program
  // holds it). The handler runs on the main thread for each press and each release.
  tovane::result<void> register_shortcut(application& app, const accelerator& keys, shortcut_handler handler);
};

}  // namespace tovane::framework
