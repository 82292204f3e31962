// Fuzz target: the URL parser. A parsed URL's serialised form parses to itself, starts with its
// lower-case scheme and has no control character and no byte above ASCII; the parts of an http(s) address put back together give
// the same serialised form.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "net/web_url.hpp"

using namespace tovane;

namespace {

bool plain_ascii(std::string_view text) {
  for (const char ch : text)
    if (const auto c = static_cast<unsigned char>(ch); c < 0x20 || c >= 0x7F) return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto url = net::parse_web_url(input);
  if (url) {
    if (!url->text.starts_with(url->scheme + ":") || !plain_ascii(url->text)) std::abort();
    for (const char c : url->scheme)
      if (c >= 'A' && c <= 'Z') std::abort();
    const auto again = net::parse_web_url(url->text);
    if (!again || again->text != url->text || again->scheme != url->scheme) std::abort();
  }
  const auto http = net::parse_http_web_url(input);
  const auto parts = net::parse_web_url_parts(input);
  if (http.has_value() != parts.has_value()) std::abort();
  if (http) {
    if (!url || *http != url->text || (url->scheme != "http" && url->scheme != "https")) std::abort();
    if (parts->serialize() != *http) std::abort();
    const auto reparsed = net::parse_web_url_parts(*http);
    if (!reparsed || reparsed->serialize() != *http || reparsed->host != parts->host || reparsed->path != parts->path)
      std::abort();
  }
  return 0;
}
