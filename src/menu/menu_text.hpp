#pragma once
// The menu's texts, by key, in Dutch and English (also the update check's notices).

#include <string_view>

namespace tovane::menu {

// The label for `key` in English or Dutch; the empty text for a key the table does not hold.
std::string_view menu_text(bool english, std::string_view key);

}  // namespace tovane::menu
