/*
 * Decides whether a page may call a command, in two steps. The grant table must first admit the
 * combination of window, page and command; then a page from the team proxy is checked against a
 * list of refused commands. Both refusals give the same text, so the caller cannot tell which step
 * failed.
 */
#include "manifest/access.hpp"

#include <algorithm>

#include "framework/call_errors.hpp"
#include "manifest/grant_table.hpp"
#include "manifest/own_origin.hpp"
#include "manifest/permissions.hpp"
#include "manifest/web_origin.hpp"

namespace tovane::manifest {
namespace {

bool is_loopback_name(const std::string& host) { return host == "localhost" || host == "127.0.0.1"; }

}  // namespace

// The proxy listens on 127.0.0.1; "localhost" on its port reaches the same listener.
bool is_team_proxy_page(std::string_view page_url, const std::optional<std::string>& team_proxy_origin) {
  if (!team_proxy_origin) return false;
  const auto proxy = parse_origin(*team_proxy_origin);
  const auto page = parse_origin(page_url);
  if (!proxy || !page) return false;
  const bool same_host = page->host == proxy->host || (is_loopback_name(page->host) && is_loopback_name(proxy->host));
  return page->scheme == proxy->scheme && page->port == proxy->port && same_host;
}

tovane::result<framework::caller_page> check_access(std::string_view window_label, std::string_view page_url,
                                                    std::string_view command,
                                                    const std::optional<std::string>& team_proxy_origin) {
  const auto refused = [&] { return tovane::fail(framework::not_allowed_text(command)); };
  const auto& table = shared_grant_table();
  // A table that failed to resolve refuses every command instead of admitting any.
  if (!table || !table->admits(window_label, page_url, command)) return refused();

  // The two flags are set by position, embedded first and proxy second; swapping them would still
  // compile.
  const framework::caller_page caller{is_embedded_page(page_url), is_team_proxy_page(page_url, team_proxy_origin)};
  // A team server's pages reach us through the proxy; they must not change this machine.
  const auto guarded = team_proxy_refused_commands();
  if (caller.team_proxy_origin && std::find(guarded.begin(), guarded.end(), command) != guarded.end()) return refused();
  return caller;
}

}  // namespace tovane::manifest
