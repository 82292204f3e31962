#pragma once
// The canonical forms of a team server's certificate fingerprint and address as users type them.
// Pure text functions; any thread.

#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace tovane::hub {

// The text callers report when normalize_fingerprint gives nothing.
inline constexpr const char* invalid_fingerprint_text = "ongeldige vingerafdruk";

// Drops white space and ':', lower-cases, and answers the 64 hexadecimal digits; none otherwise.
std::optional<std::string> normalize_fingerprint(std::string_view text);

// "https://" and the host part (with any port) of what the user typed; fails with a Dutch text
// for "http://" addresses and for empty host parts or ones with white space or '@'.
result<std::string> validate_server_url(std::string_view text);

}  // namespace tovane::hub
