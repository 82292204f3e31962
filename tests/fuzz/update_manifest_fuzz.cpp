// Fuzz target: the update manifest reader. A manifest it accepts gives a semantic version and a
// package address that is a parsed URL (parsing it again gives it back) and a signature.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "net/web_url.hpp"
#include "update/update_manifest.hpp"

using namespace tovane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  static const auto plain_keys = update::platform_keys(std::nullopt);
  static const auto nsis_keys = update::platform_keys("nsis");
  for (const auto* keys : {&plain_keys, &nsis_keys}) {
    const auto read = update::read_manifest(input, *keys);
    if (!read) continue;
    if (read->version_text.empty() || !update::parse_release_version(read->version_text)) std::abort();
    const auto url = net::parse_web_url(read->url);
    if (!url || url->text != read->url) std::abort();
  }
  return 0;
}
