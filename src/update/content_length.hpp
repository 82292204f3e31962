#pragma once
// The package size that a download's Content-Length announces.

#include <cstdint>
#include <optional>
#include <string_view>

namespace tovane::update {

// The value read as an unsigned 64-bit decimal number with at most one leading "+"; none when the
// header is missing or empty, holds a byte other than tab and 0x20..0x7E, a sign alone, a minus,
// any other character, or a number beyond 64 bits. Any thread.
std::optional<std::uint64_t> announced_total(std::optional<std::string_view> content_length);

// An unsigned 64-bit decimal number with at most one leading "+"; none for anything else.
std::optional<std::uint64_t> read_unsigned(std::string_view text);

}  // namespace tovane::update
