#pragma once
// The configured shortcut text as registered and as the pages show it.

#include <string>
#include <string_view>

namespace tovane::lib {

// Trimmed; empty and "Alt+Space" (ASCII case ignored) become "Ctrl+Alt+Space"; else unchanged.
std::string normalize_shortcut(std::string_view text);

// normalize_shortcut, then "CmdOrCtrl" becomes "Ctrl" and "Super" becomes "Win".
std::string shortcut_display_form(std::string_view text);

}  // namespace tovane::lib
