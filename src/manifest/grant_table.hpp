#pragma once
// The resolved grant table: for each command key, the contexts (local pages, or remote pages under
// a URL pattern) and window labels to which a capability grants it. Built once, then read-only.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "manifest/url_pattern.hpp"

namespace tovane::manifest {

struct grant_entry {
  std::string capability;
  std::optional<url_pattern> remote;  // nullopt: the embedded pages (local context)
  std::vector<std::string> windows;   // glob patterns, sorted
};

class grant_table {
 public:
  // Resolves the two capabilities; fails when a pattern does not compile.
  static tovane::result<grant_table> resolve();

  // The entries granting `command`, or null when no capability grants it.
  const std::vector<grant_entry>* find(std::string_view command) const;
  // Whether some entry admits the page (embedded or not, by address) in the window.
  bool admits(std::string_view window_label, std::string_view page_url, std::string_view command) const;

  const std::map<std::string, std::vector<grant_entry>, std::less<>>& keys() const { return keys_; }

 private:
  std::map<std::string, std::vector<grant_entry>, std::less<>> keys_;
};

// The table of this program, resolved on first use (thread-safe) and shared read-only.
const tovane::result<grant_table>& shared_grant_table();

}  // namespace tovane::manifest
