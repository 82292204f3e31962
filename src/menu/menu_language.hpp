#pragma once
// The menu's language: Dutch for a language tag that begins with "nl", English otherwise.

#include <string_view>

namespace tovane::menu {

// True (English) unless the trimmed text, ASCII-lowered, begins with "nl".
bool is_english(std::string_view language);

// The environment's menu language: is_english of LANG, or of "" when LANG is unset or not UTF-8.
bool detect_menu_language();

}  // namespace tovane::menu
