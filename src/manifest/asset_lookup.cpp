/*
 * Maps a request path to an embedded file, unpacks it and names its content type. find_asset
 * reduces the path to a key, tries that key and its fallbacks through the sorted set, then
 * decompresses the entry that was found. The entry's own path, not the requested one, decides the
 * content type.
 */
#include "manifest/asset_lookup.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include <brotli/decode.h>

#include "net/percent_encoding.hpp"

namespace tovane::manifest {
namespace {

// Length of the valid UTF-8 sequence at the start of `s`, or 0 when it is invalid.
std::size_t valid_utf8_length(std::string_view s) {
  const auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const auto cont = [&](std::size_t i) { return i < s.size() && (b(i) & 0xC0) == 0x80; };
  // Reads the first byte unchecked, so s must not be empty; the loop in utf8_lossy ensures that.
  const unsigned char c = b(0);
  if (c < 0x80) return 1;
  // 0xC0 and 0xC1 are left out because they could only start overlong forms.
  if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    if (!cont(1) || !cont(2)) return 0;
    if (c == 0xE0 && b(1) < 0xA0) return 0;  // overlong
    if (c == 0xED && b(1) > 0x9F) return 0;  // surrogate
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (!cont(1) || !cont(2) || !cont(3)) return 0;
    // Below 0x90 the sequence would be overlong; after 0xF4, above 0x8F it would pass U+10FFFF.
    if (c == 0xF0 && b(1) < 0x90) return 0;
    if (c == 0xF4 && b(1) > 0x8F) return 0;
    return 4;
  }
  return 0;
}

// Replaces every invalid UTF-8 byte with U+FFFD.
std::string utf8_lossy(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  while (!s.empty()) {
    const auto n = valid_utf8_length(s);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      // Only one byte is dropped, so the rest is examined afresh: E2 82 followed by "A" gives two
      // U+FFFD and then "A".
      s.remove_prefix(1);
    } else {
      out.append(s.substr(0, n));
      s.remove_prefix(n);
    }
  }
  return out;
}

}  // namespace

const asset_entry* asset_set::find(std::string_view path) const {
  // Binary search relies on the entries being sorted by path; an entry out of order could be
  // missed.
  const auto it = std::lower_bound(entries.begin(), entries.end(), path,
                                   [](const asset_entry& e, std::string_view p) { return e.path < p; });
  return it != entries.end() && it->path == path ? &*it : nullptr;
}

std::string_view content_type_for(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 7> types = {{
      {".html", "text/html"},
      {".js", "text/javascript"},
      {".css", "text/css"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".ico", "image/vnd.microsoft.icon"},
      {".woff2", "application/font-woff"},
  }};
  const auto slash = path.rfind('/');
  // Only the last segment is searched for a dot, so "/v1.2/readme" has no extension and gets the
  // default type.
  const auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const auto dot = name.rfind('.');
  if (dot != std::string_view::npos) {
    const auto extension = name.substr(dot);
    for (const auto& [ext, type] : types) {
      if (ext == extension) return type;
    }
  }
  return "application/octet-stream";
}

std::optional<std::string> decompress(const asset_entry& entry) {
  std::string out(entry.size, '\0');
  // Passed in as the buffer's capacity and set by the decoder to the bytes written, hence the
  // comparison with entry.size below.
  std::size_t decoded = out.size();
  const auto status =
      BrotliDecoderDecompress(entry.compressed.size(), reinterpret_cast<const uint8_t*>(entry.compressed.data()),
                              &decoded, reinterpret_cast<uint8_t*>(out.data()));
  if (status != BROTLI_DECODER_RESULT_SUCCESS || decoded != entry.size) return std::nullopt;
  return out;
}

std::optional<framework::served_asset> find_asset(const asset_set& set, std::string_view request_path) {
  // The cut comes before decoding, so an encoded "%3F" stays part of the path instead of starting
  // a query.
  auto path = request_path.substr(0, request_path.find_first_of("?#"));
  if (!path.empty() && path.back() == '/') path.remove_suffix(1);
  std::string decoded = utf8_lossy(net::percent_decode(path));

  // "/setup/" becomes "/setup", then tries "/setup.html" and "/setup/index.html"; "" and "/" go
  // straight to "/index.html".
  std::string key =
      decoded.empty() ? std::string("/index.html") : '/' + (decoded.front() == '/' ? decoded.substr(1) : decoded);
  const asset_entry* entry = set.find(key);
  if (entry == nullptr) entry = set.find(key + ".html");
  if (entry == nullptr) entry = set.find(key + "/index.html");
  // An unknown path is answered with the boot page rather than an error.
  if (entry == nullptr) entry = set.find("/index.html");
  if (entry == nullptr) return std::nullopt;

  auto body = decompress(*entry);
  if (!body) return std::nullopt;
  return framework::served_asset{std::move(*body), std::string(content_type_for(entry->path))};
}

}  // namespace tovane::manifest
