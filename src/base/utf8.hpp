#pragma once
// UTF-8 checks and decoding, strict as RFC 3629: no overlong forms, no surrogates, nothing above U+10FFFF.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tovane::utf8 {

// The offset of the first byte that does not start a valid sequence, or nothing when all is valid.
std::optional<std::size_t> first_invalid(std::string_view text);

inline bool is_valid(std::string_view text) { return !first_invalid(text).has_value(); }

// Decodes the code point at text[pos] and advances pos; nothing (pos unchanged) when invalid there.
std::optional<char32_t> decode(std::string_view text, std::size_t& pos);

// Decodes the code point at text[pos] (pos < size) and advances pos; where the bytes are not valid,
// gives U+FFFD and skips the longest start of a valid sequence there (at least one byte).
char32_t decode_lossy(std::string_view text, std::size_t& pos);

// Appends the UTF-8 form of a code point (which must be a scalar value).
void append(std::string& out, char32_t code_point);

}  // namespace tovane::utf8
