#pragma once
// The access check that every call from a page passes before the dispatcher sees it.

#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "framework/caller_page.hpp"

namespace tovane::manifest {

// Admits a call of `command` from the page at `page_url` shown in the window `window_label` and
// answers the page's kind, or fails with "Command {command} not allowed by ACL" (unknown commands
// included). Pages on the team proxy's origin (when one runs) are also refused the commands that
// change this machine. Any thread; the grant table is read-only.
tovane::result<framework::caller_page> check_access(std::string_view window_label, std::string_view page_url,
                                                    std::string_view command,
                                                    const std::optional<std::string>& team_proxy_origin);

// Whether the page is served through the team proxy (same scheme and port; "localhost" and
// "127.0.0.1" count as one host). Such pages get get_config without pending credentials.
bool is_team_proxy_page(std::string_view page_url, const std::optional<std::string>& team_proxy_origin);

}  // namespace tovane::manifest
