#include "net/path_segment.hpp"

#include "net/percent_encoding.hpp"

namespace tovane::net {
namespace {

bool kept(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
         c == '~';
}

}  // namespace

std::string encode_path_segment(std::string_view value) {
  return percent_encode(value, [](unsigned char c) { return !kept(c); });
}

}  // namespace tovane::net
