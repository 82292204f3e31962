#pragma once
// Standard, padded Base64 read strictly: no white space, no missing padding, no stray bits.

#include <optional>
#include <string>
#include <string_view>

namespace tovane::update {

// The decoded bytes, or none when the text is not canonical padded Base64 of the standard alphabet.
std::optional<std::string> decode_base64_strict(std::string_view text);

}  // namespace tovane::update
