/*
 * Reads the announced size strictly: announced_total screens the header's bytes, read_unsigned
 * converts the digits, and doubtful input gives nothing instead of a partial number.
 */
#include "update/content_length.hpp"

#include <algorithm>
#include <charconv>

namespace tovane::update {

std::optional<std::uint64_t> read_unsigned(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  // all_of is true for an empty range, so a lone "+" needs the separate empty test.
  if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // 18446744073709551615 still fits; one more is out of range and gives nothing.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<std::uint64_t> announced_total(std::optional<std::string_view> content_length) {
  if (!content_length) return std::nullopt;
  const bool printable = std::all_of(content_length->begin(), content_length->end(), [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return b == '\t' || (b >= 0x20 && b <= 0x7E);
  });
  if (!printable) return std::nullopt;
  return read_unsigned(*content_length);
}

}  // namespace tovane::update
