#pragma once
// Standard reason phrases of HTTP status codes.

#include <string>
#include <string_view>

namespace tovane::net {

// The registered reason phrase of a status code, or "<unknown status code>".
std::string_view status_phrase(unsigned status);

// The code in three digits, a space and its phrase: "409 Conflict".
std::string status_line_text(unsigned status);

}  // namespace tovane::net
