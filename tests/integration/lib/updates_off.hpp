#pragma once
// Start-up tests here run outside a private network namespace, so the launch's update check must
// never reach the built-in update host: their config.json turns update checks off.

#include <cstdlib>
#include <string>

#include <nlohmann/json.hpp>

#include "home/temp_home.hpp"

namespace tovane::test {

// Sets "check_updates" false in the config.json of the home (and of the profile that
// TOVANE_DESKTOP_PROFILE names, when set), keeping its other keys; a missing file
// becomes one that changes nothing else. A file that is not a JSON object is left as the test wrote it.
inline void turn_update_checks_off(const kit::temp_home& home) {
  const char* profile = std::getenv("TOVANE_DESKTOP_PROFILE");
  const auto dir = profile && *profile ? home.app_dir() / "profiles" / profile : home.app_dir();
  const auto file = dir / "config.json";
  const std::string text = kit::read_text(file);
  auto config = text.empty() ? nlohmann::ordered_json{{"setup_completed", nullptr}}
                             : nlohmann::ordered_json::parse(text, nullptr, false);
  if (!config.is_object()) return;
  config["check_updates"] = false;
  kit::write_text(file, config.dump(2));
}

}  // namespace tovane::test
