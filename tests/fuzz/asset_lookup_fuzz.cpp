// Fuzz target: the asset lookup's path rules. Every request path gets one of the set's files (the
// boot page at worst) with the content type of that file's name; a path that names a file exactly
// gets that file. Any bytes given as a compressed entry are refused or decompressed, never overrun.

#include <brotli/encode.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "manifest/asset_lookup.hpp"

using namespace tovane;

namespace {

// Each file's content is its own path, so an answer names the entry it came from.
// clang-format off
constexpr std::array<std::string_view, 11> paths = {
    "/.hidden",          "/a b.html",        "/about.html",   "/caf\xC3\xA9.html",  "/docs/index.html",
    "/favicon.ico",      "/fonts/Geist-400.woff2",            "/index.html",        "/setup/assets/index-CFhj3FbE.js",
    "/setup/index.html", "/\xEF\xBF\xBD.css"};
// clang-format on

struct fixture {
  std::vector<std::string> blobs;
  std::vector<manifest::asset_entry> entries;
  manifest::asset_set set;

  fixture() {
    for (const auto path : paths) {
      std::string out(BrotliEncoderMaxCompressedSize(path.size()) + 16, '\0');
      std::size_t size = out.size();
      if (!BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, path.size(),
                                 reinterpret_cast<const std::uint8_t*>(path.data()), &size,
                                 reinterpret_cast<std::uint8_t*>(out.data())))
        std::abort();
      out.resize(size);
      blobs.push_back(std::move(out));
    }
    for (std::size_t i = 0; i < paths.size(); ++i) entries.push_back({paths[i], blobs[i], paths[i].size()});
    if (!std::is_sorted(entries.begin(), entries.end(), [](auto& a, auto& b) { return a.path < b.path; })) std::abort();
    set.entries = entries;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const fixture assets;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto found = manifest::find_asset(assets.set, input);
  if (!found || std::find(paths.begin(), paths.end(), found->body) == paths.end()) std::abort();
  if (found->content_type != manifest::content_type_for(found->body)) std::abort();
  const std::string_view path = input.substr(0, input.find_first_of("?#"));
  if (path.find('%') == std::string_view::npos && std::find(paths.begin(), paths.end(), path) != paths.end() &&
      found->body != path)
    std::abort();

  // The same bytes as a stored stream that claims the input's length.
  const manifest::asset_entry entry{"/x", input, size};
  if (const auto body = manifest::decompress(entry); body && body->size() != size) std::abort();
  return 0;
}
