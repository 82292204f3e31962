#include "ollama_install/download_source.hpp"

#include <algorithm>
#include <cctype>

#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>

#include "base/text.hpp"

namespace tovane::ollama_install {

namespace {

bool starts_with(std::string_view text, std::string_view prefix) {
  return !prefix.empty() && text.substr(0, prefix.size()) == prefix;
}

// Encoded '.', '/' and '\' could turn into path steps once a server decodes them.
bool has_encoded_separator(std::string_view encoded) {
  for (std::size_t i = 0; i < encoded.size(); ++i) {
    if (encoded[i] != '%') continue;
    const auto rest = encoded.substr(i + 1);
    if (starts_with_ascii_case_blind(rest, "2e") || starts_with_ascii_case_blind(rest, "2f") ||
        starts_with_ascii_case_blind(rest, "5c"))
      return true;
  }
  return false;
}

// The address's origin and path, parsed; refused unless it is a plain absolute https address.
bool path_under(std::string_view url, std::string_view prefix) {
  auto parsed = boost::urls::parse_absolute_uri(url);
  if (!parsed) return false;
  const boost::urls::url_view u = *parsed;
  if (u.scheme() != "https" || u.has_userinfo() || u.has_fragment()) return false;

  const std::string_view path = u.encoded_path();
  if (path.find('\\') != std::string_view::npos || has_encoded_separator(path)) return false;
  if (u.has_query() && has_encoded_separator(u.encoded_query())) return false;
  for (auto segment : u.encoded_segments()) {
    const std::string_view s = segment;
    if (s == "." || s == "..") return false;
  }

  // The prefix's own origin and path, parsed the same way: the address must name that origin
  // exactly and its path must lie under the prefix's path.
  auto allowed = boost::urls::parse_absolute_uri(prefix);
  if (!allowed) return false;
  if (u.encoded_host_and_port() != allowed->encoded_host_and_port()) return false;
  return starts_with(path, allowed->encoded_path());
}

}  // namespace

bool download_url_allowed(std::string_view url, const download_sources& sources) {
  for (std::string_view prefix : {std::string_view(sources.release_prefix), std::string_view(sources.site_prefix)}) {
    if (starts_with(url, prefix) && path_under(url, prefix)) return true;
  }
  return false;
}

}  // namespace tovane::ollama_install
