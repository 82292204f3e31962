#pragma once
// The proxy's own answers while a team server cannot be reached: a Dutch page that reloads itself
// for browser navigations, the 502 JSON error for everything else.

#include <string_view>

#include "hub/proxy/proxy_answer.hpp"
#include "net/http_types.hpp"

namespace tovane::hub {

// The 490-byte page shown while the connection to the server is being restored.
extern const std::string_view offline_page;

// Whether a request is a browser navigation: method "GET" exactly, and the first accept field holds
// only visible bytes (tab, 0x20..0x7E) and contains "text/html".
bool wants_html(std::string_view method, const net::header_list& fields);

// 503 with the offline page, content-type then retry-after "2".
proxy_answer offline_answer();

// The answer to a failed send: the offline page for a navigation, else the 502 JSON error
// "De server is niet bereikbaar: {error}".
proxy_answer unreachable_answer(std::string_view error, bool navigation);

}  // namespace tovane::hub
