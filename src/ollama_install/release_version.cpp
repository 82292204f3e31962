/*
 * Cuts the version out of the address by narrowing a view step by step, and copies it only once it
 * is known to start with a digit.
 */
#include "ollama_install/release_version.hpp"

namespace tovane::ollama_install {

std::optional<std::string> release_version_from_url(std::string_view url) {
  constexpr std::string_view marker = "/download/";
  const auto at = url.find(marker);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view segment = url.substr(at + marker.size());
  // With no further '/', find gives npos and the segment runs to the end.
  segment = segment.substr(0, segment.find('/'));
  while (!segment.empty() && (segment.front() == 'v' || segment.front() == 'V')) segment.remove_prefix(1);
  if (segment.empty() || segment.front() < '0' || segment.front() > '9') return std::nullopt;
  return std::string(segment);
}

}  // namespace tovane::ollama_install
