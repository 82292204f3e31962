#pragma once
// Small text helpers shared by the subsystems.

#include <string>
#include <string_view>

namespace tovane {

// Whether a code point has the Unicode White_Space property.
bool is_unicode_space(char32_t code_point);

// The text without leading and trailing Unicode white space; the text must be valid UTF-8.
std::string_view trim_unicode_space(std::string_view text);

// The byte with an ASCII capital letter lower-cased; every other byte unchanged (no locale).
constexpr char ascii_lower(char c) noexcept { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The text with its ASCII capital letters lower-cased; every other byte unchanged.
std::string ascii_lowercase(std::string_view text);

// Whether two texts are equal when ASCII letters are compared without case.
bool equals_ascii_case_blind(std::string_view a, std::string_view b) noexcept;

// Whether text starts with prefix when ASCII letters are compared without case.
bool starts_with_ascii_case_blind(std::string_view text, std::string_view prefix) noexcept;

}  // namespace tovane
