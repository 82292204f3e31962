#pragma once
// The proxy's pure rules on a page request's target and fields. Any thread.

#include <string>
#include <string_view>

#include "net/http_types.hpp"

namespace tovane::hub {

// The fields with names grouped at their first appearance, values of one name in the order received.
net::header_list in_header_map_order(const net::header_list& fields);

// The path and query of a request target, exactly as received; "/" when it has no path.
std::string path_and_query(std::string_view target);

// The "x-tovane-upstream-name" form of a name: every character outside 0x20..0x7E becomes one "?".
std::string header_safe_name(std::string_view name);

}  // namespace tovane::hub
