#pragma once
// UTF-8 text helpers: lossy decoding and trimming of Unicode white space.

#include <string>
#include <string_view>

namespace tovane {

// The bytes as valid UTF-8: every invalid sequence becomes U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// The text without characters of the Unicode White_Space property at both ends (text must be UTF-8).
std::string_view trim_unicode_space(std::string_view text);

}  // namespace tovane
