#include "lib/shortcut.hpp"

#include <algorithm>
#include <cctype>

#include "base/text.hpp"

namespace tovane::lib {
namespace {

constexpr std::string_view fallback_shortcut = "Ctrl+Alt+Space";

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  for (auto pos = text.find(from); pos != std::string::npos; pos = text.find(from, pos + to.size())) {
    text.replace(pos, from.size(), to);
  }
  return text;
}

}  // namespace

std::string normalize_shortcut(std::string_view configured) {
  const auto trimmed = trim_unicode_space(configured);
  // Alt+Space opens the window menu on the target desktop, so it is widened with Ctrl.
  if (trimmed.empty() || equals_ascii_case_blind(trimmed, "alt+space")) return std::string(fallback_shortcut);
  return std::string(trimmed);
}

std::string shortcut_display_form(std::string_view configured) {
  return replace_all(replace_all(normalize_shortcut(configured), "CmdOrCtrl", "Ctrl"), "Super", "Win");
}

}  // namespace tovane::lib
