/*
 * Decides whether a link starts with one of a fixed list of web origins, by comparing text without
 * parsing the URL. The comparison is case-sensitive.
 */
#include "lib/link_allowlist.hpp"

#include <array>

namespace tovane::lib {

std::span<const std::string> allowed_link_origins() {
  static const std::array<std::string, 8> origins = {"https://" TOVANE_SITE_HOST,   "https://www." TOVANE_SITE_HOST,
                                                     "https://" TOVANE_DOCS_HOST,   "https://www." TOVANE_DOCS_HOST,
                                                     "https://" TOVANE_NUVARO_HOST, "https://www." TOVANE_NUVARO_HOST,
                                                     "https://" TOVANE_OLLAMA_HOST, "https://www." TOVANE_OLLAMA_HOST};
  return origins;
}

bool is_url_allowed(std::string_view url) {
  for (const auto& origin : allowed_link_origins()) {
    if (!url.starts_with(origin)) continue;
    if (url.size() == origin.size()) return true;
    // A matching prefix is not enough, since the host could go on: an origin followed by "/docs"
    // passes, one followed by ".org" or ":8080" does not.
    const char next = url[origin.size()];
    if (next == '/' || next == '#' || next == '?') return true;
  }
  return false;
}

std::string documentation_url() { return "https://" TOVANE_DOCS_HOST "/docs/"; }

}  // namespace tovane::lib
