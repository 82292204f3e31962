// Fuzz target: the team server's fingerprint and address as users type them. A fingerprint comes
// out as 64 lower-case hexadecimal digits, an address as "https://" and a host part without white
// space or '@'; both forms are fixed points.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/utf8.hpp"
#include "hub/server_address.hpp"

using namespace tovane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  if (const auto fp = hub::normalize_fingerprint(input)) {
    if (fp->size() != 64) std::abort();
    for (const char c : *fp)
      if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) std::abort();
    if (hub::normalize_fingerprint(*fp) != fp) std::abort();
  }
  if (const auto url = hub::validate_server_url(input)) {
    const std::string_view host = std::string_view(*url).substr(8);
    if (!url->starts_with("https://") || host.empty() || host.find_first_of("/@ \t\r\n") != std::string_view::npos)
      std::abort();
    const auto again = hub::validate_server_url(*url);
    if (!again || *again != *url) std::abort();
    if (utf8::is_valid(input) && !utf8::is_valid(*url)) std::abort();
  }
  return 0;
}
