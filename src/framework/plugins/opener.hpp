#pragma once
// Opener: URLs in the desktop's default handler (the system browser, settings pages).

#include <string>

#include "framework/plugin.hpp"

namespace tovane::framework {

class opener_plugin final : public plugin {
 public:
  std::string_view name() const override { return "opener"; }
  // Opens the URL; fails with the desktop's error text. Main thread.
  tovane::result<void> open_url(application& app, const std::string& url);
  // Whether a default handler exists for the URL; fails with the desktop's text. Main thread.
  tovane::result<void> find_handler(application& app, const std::string& url);
};

}  // namespace tovane::framework
