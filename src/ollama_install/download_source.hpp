#pragma once
// Where a managed Ollama archive may come from, and the strict check of a download address.

#include <string>
#include <string_view>

namespace tovane::ollama_install {

// The two allowed address prefixes: the release downloads on the code-hosting site, and the root
// of Ollama's web site. Tests point them at a loopback download host; the check stays exact.
struct download_sources {
  std::string release_prefix = "https://github.com/ollama/ollama/releases/";
  std::string site_prefix = "https://ollama.com/";
};

// Ollama's download page, opened in the system browser by ollama_install.
inline constexpr std::string_view ollama_download_page = "https://ollama.com/download";

// True when the address begins byte-exactly with an allowed prefix and is a plain https address
// whose path, parsed and normalised, stays under that prefix: no "." or ".." segments, no encoded
// dots, slashes or backslashes, no backslashes, no user part. Pure; any thread.
bool download_url_allowed(std::string_view url, const download_sources& sources);

}  // namespace tovane::ollama_install
