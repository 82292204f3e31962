/*
 * Reads the profile name from the environment and accepts or refuses it as a whole.
 */
#include "config/profile.hpp"

#include <cstdlib>
#include <string_view>

#include "base/text.hpp"
#include "base/utf8.hpp"

namespace tovane::config {

std::optional<std::string> read_profile_name() {
  const char* raw = std::getenv("TOVANE_DESKTOP_PROFILE");
  if (raw == nullptr) return std::nullopt;
  const std::string_view value(raw);
  if (!utf8::is_valid(value)) return std::nullopt;
  const std::string_view name = trim_unicode_space(value);
  if (name.empty()) return std::nullopt;
  for (const char c : name) {
    const bool allowed =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    // One bad character refuses the whole name: "dev.1" gives none, not "dev1". The name becomes a
    // folder name, so separators and dots must not pass.
    if (!allowed) return std::nullopt;
  }
  return std::string(name);
}

}  // namespace tovane::config
