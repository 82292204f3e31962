/*
 * Encodes a value with the unreserved set less the dot, so that "a.b/c" becomes "a%2Eb%2Fc" and
 * ".." becomes "%2E%2E".
 */
#include "net/path_segment.hpp"

#include "net/percent_encoding.hpp"

namespace tovane::net {

bool is_unreserved(unsigned char c) noexcept {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

std::string encode_path_segment(std::string_view value) {
  return percent_encode(value, [](unsigned char c) { return c == '.' || !is_unreserved(c); });
}

}  // namespace tovane::net
