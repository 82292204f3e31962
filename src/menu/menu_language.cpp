/*
 * Chooses between Dutch and English from a language tag or from LANG.
 */
#include "menu/menu_language.hpp"

#include <cctype>
#include <cstdlib>

#include "base/text.hpp"
#include "base/utf8.hpp"

namespace tovane::menu {

bool is_english(std::string_view language) {
  const auto trimmed = trim_unicode_space(language);
  if (trimmed.size() < 2) return true;
  // Only the beginning counts, so "nl_NL.UTF-8" is Dutch as well as "nl".
  return !starts_with_ascii_case_blind(trimmed, "nl");
}

bool detect_menu_language() {
  const char* lang = std::getenv("LANG");
  if (lang == nullptr || !utf8::is_valid(lang)) return is_english("");
  return is_english(lang);
}

}  // namespace tovane::menu
