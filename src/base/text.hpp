#pragma once
// Small text helpers shared by the subsystems.

#include <string_view>

namespace tovane {

// Whether a code point has the Unicode White_Space property.
bool is_unicode_space(char32_t code_point);

// The text without leading and trailing Unicode white space; the text must be valid UTF-8.
std::string_view trim_unicode_space(std::string_view text);

}  // namespace tovane
