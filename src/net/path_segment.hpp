#pragma once
// Putting a value into a URL path as exactly one segment.

#include <string>
#include <string_view>

namespace tovane::net {

// Whether the byte is an unreserved URL character: an ASCII letter or digit, '-', '.', '_' or '~'.
bool is_unreserved(unsigned char c) noexcept;

// Percent-encodes every byte except ASCII letters, digits, '-', '_' and '~' (upper-case hex), so
// that '/', '.', '?', '#', '%' and control bytes cannot change the path. Pure; any thread.
std::string encode_path_segment(std::string_view value);

}  // namespace tovane::net
