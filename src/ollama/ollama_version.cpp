/*
 * Turns version texts into number lists and compares them place by place, so 0.10.0 ranks above
 * 0.9.2, which a plain text comparison would reverse.
 */
#include "ollama/ollama_version.hpp"

#include <algorithm>
#include <charconv>

namespace tovane::ollama {

namespace {

std::uint64_t piece_number(std::string_view piece) {
  if (piece.empty()) return 0;
  for (char c : piece)
    if (c < '0' || c > '9') return 0;
  std::uint64_t n = 0;
  auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), n);
  if (ec != std::errc{} || end != piece.data() + piece.size()) return 0;  // 2^64 and above
  return n;
}

}  // namespace

std::vector<std::uint64_t> version_parts(std::string_view text) {
  while (!text.empty() && (text.front() == 'v' || text.front() == 'V')) text.remove_prefix(1);
  // Without a '-' or '+' the search gives npos and the whole text stays. "0.5.1-rc2" becomes
  // "0.5.1", so a pre-release ranks equal to its release.
  text = text.substr(0, text.find_first_of("-+"));
  std::vector<std::uint64_t> parts;
  for (;;) {
    const auto dot = text.find('.');
    parts.push_back(piece_number(text.substr(0, dot)));
    // The last piece is stored before leaving, so an empty text gives {0} and "1." gives {1, 0}.
    if (dot == std::string_view::npos) break;
    text.remove_prefix(dot + 1);
  }
  return parts;
}

bool version_is_older(const std::vector<std::uint64_t>& a, const std::vector<std::uint64_t>& b) {
  const auto n = std::max(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint64_t x = i < a.size() ? a[i] : 0;
    const std::uint64_t y = i < b.size() ? b[i] : 0;
    if (x != y) return x < y;
  }
  return false;
}

}  // namespace tovane::ollama
