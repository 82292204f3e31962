/*
 * Decodes Base64 through a small bit buffer, taking 6 bits per character and giving out a byte
 * once 8 are held. Empty text decodes to an empty string.
 */
#include "update/strict_base64.hpp"

#include <cstdint>

namespace tovane::update {
namespace {

int sextet(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

std::optional<std::string> decode_base64_strict(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  // At most two "=" are taken off the end; one anywhere else stays in the body and fails in
  // sextet.
  std::size_t padding = 0;
  while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=') ++padding;
  const std::string_view body = text.substr(0, text.size() - padding);
  std::string out;
  out.reserve(body.size() * 3 / 4);
  // "QQ==" gives "A" with four zero bits left over, while "QR==" leaves 0001 and is refused.
  std::uint32_t bits = 0;
  int held = 0;
  for (char c : body) {
    const int v = sextet(c);
    if (v < 0) return std::nullopt;
    bits = (bits << 6) | static_cast<std::uint32_t>(v);
    held += 6;
    if (held >= 8) {
      held -= 8;
      out.push_back(static_cast<char>((bits >> held) & 0xFF));
    }
  }
  // Bits left over must be zero, so every byte string has exactly one encoding.
  if ((bits & ((1u << held) - 1)) != 0) return std::nullopt;
  return out;
}

}  // namespace tovane::update
