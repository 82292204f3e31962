#pragma once
// The global shortcut's texts: the combination that is registered and the form the pages show.

#include <string>
#include <string_view>

namespace tovane::lib {

// The registration text: the configured text trimmed; empty or "Alt+Space" (any ASCII case)
// becomes "Ctrl+Alt+Space". Never fails.
std::string normalize_shortcut(std::string_view configured);

// The display form for the pages: the registration text with "CmdOrCtrl" written "Ctrl" and then
// "Super" written "Win" (exact words, case-sensitive). Never fails.
std::string shortcut_display_form(std::string_view configured);

}  // namespace tovane::lib
