#pragma once
// Texts in log lines in the debug form: None, or Some("…") with every character that does not print escaped.

#include <optional>
#include <string>
#include <string_view>

namespace tovane {

// The text between double quotes: \" \\ \n \r \t \0, and \u{hex} for other control, format,
// separator, private-use, unassigned and combining (grapheme-extending) characters; bytes that are
// not UTF-8 show as U+FFFD, one per broken sequence.
std::string debug_quoted(std::string_view text);

// "None", or "Some(" + debug_quoted(text) + ")".
std::string debug_optional(const std::optional<std::string_view>& text);

}  // namespace tovane
