#pragma once
// Reading a reply body as text.

#include <string>
#include <string_view>

#include "base/result.hpp"
#include "net/http_types.hpp"

namespace tovane::net {

// The reply's whole body as UTF-8 text (each invalid sequence replaced by U+FFFD), or the
// client's failure text when the body was cut off.
result<std::string> read_reply_text(const http_reply& reply);

}  // namespace tovane::net
