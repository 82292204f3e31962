#pragma once
// Updater plumbing: the update endpoints and signature key of the application context, for the
// self-update to use.

#include "framework/app_context.hpp"
#include "framework/plugin.hpp"

namespace tovane::framework {

class updater_plugin final : public plugin {
 public:
  std::string_view name() const override { return "updater"; }
  tovane::result<init_outcome> initialize(application& app) override;
  // The endpoints and key as configured; read-only after build.
  const updater_settings& settings() const { return settings_; }

 private:
  updater_settings settings_;
};

}  // namespace tovane::framework
