#pragma once
// Reading a reply body as text.

#include <string>
#include <string_view>

#include "base/result.hpp"
#include "net/http_types.hpp"

namespace tovane::net {

// The bytes as UTF-8, each invalid sequence (its maximal valid prefix) replaced by U+FFFD.
std::string decode_utf8_lossy(std::string_view bytes);

// The reply's whole body as text, or the client's failure text when the body was cut off.
result<std::string> read_reply_text(const http_reply& reply);

}  // namespace tovane::net
