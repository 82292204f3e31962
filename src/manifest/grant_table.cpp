/*
 * Expands two capability declarations into a map from command to the places where it may be
 * called, and answers lookups from it. resolve turns each capability into one context per page
 * source and copies those contexts under each command it grants. admits then needs a single entry
 * that fits both the page and the window.
 */
#include "manifest/grant_table.hpp"

#include <algorithm>
#include <span>

#include "manifest/own_origin.hpp"
#include "manifest/permissions.hpp"
#include "manifest/window_glob.hpp"

namespace tovane::manifest {
namespace {

struct capability {
  std::string_view id;
  std::vector<std::string_view> windows;
  bool local;
  std::vector<std::string_view> remote;
  std::vector<std::span<const std::string_view>> permissions;
};

// Held in ascending order of identifier, as the table lists their entries.
std::vector<capability> capabilities() {
  // Static, because the returned capabilities hold spans over these arrays after the function has
  // ended.
  static constexpr std::string_view deep_link[] = {deep_link_get_current_command};
  static constexpr std::string_view fullscreen[] = {set_fullscreen_command};
  // clang-format off
  return {
      {"embedded-pages", {"main"}, true, {},
       {local_commands(), core_default_commands(), window_control_commands(), deep_link}},
      {"engine-pages", {"main", "local"}, true,
       {"http://localhost", "http://localhost:*", "http://127.0.0.1", "http://127.0.0.1:*",
        "http://localhost:8765", "http://127.0.0.1:8765"},
       {desktop_commands(), core_default_commands(), window_control_commands(), fullscreen}},
  };
  // clang-format on
}

}  // namespace

tovane::result<grant_table> grant_table::resolve() {
  grant_table table;
  for (const auto& cap : capabilities()) {
    std::vector<std::string> windows(cap.windows.begin(), cap.windows.end());
    std::sort(windows.begin(), windows.end());

    std::vector<grant_entry> contexts;
    if (cap.local) contexts.push_back({std::string(cap.id), std::nullopt, windows});
    for (auto source : cap.remote) {
      auto pattern = url_pattern::compile(source);
      // One bad pattern fails the whole table, which in turn makes generate_context fail.
      if (!pattern) return tovane::fail(pattern.error());
      contexts.push_back({std::string(cap.id), std::move(*pattern), windows});
    }

    for (const auto& permission : cap.permissions) {
      for (auto command : permission) {
        auto& entries = table.keys_[std::string(command)];
        // Appends, since both capabilities may grant a command. "engine_status" gets 1 entry from
        // the first and 1 + 6 from the second, 8 in all; "host_info" gets only the first one.
        entries.insert(entries.end(), contexts.begin(), contexts.end());
      }
    }
  }
  return table;
}

const std::vector<grant_entry>* grant_table::find(std::string_view command) const {
  // The map's transparent comparator allows this lookup without building a std::string.
  const auto it = keys_.find(command);
  return it == keys_.end() ? nullptr : &it->second;
}

bool grant_table::admits(std::string_view window_label, std::string_view page_url, std::string_view command) const {
  const auto* entries = find(command);
  if (entries == nullptr) return false;
  const bool local_page = is_embedded_page(page_url);
  return std::any_of(entries->begin(), entries->end(), [&](const grant_entry& entry) {
    // The two kinds exclude each other: an embedded page fits only entries without a pattern, and
    // a URL pattern is not even tried on it.
    const bool context_matches = entry.remote ? (!local_page && entry.remote->matches(page_url)) : local_page;
    return context_matches && std::any_of(entry.windows.begin(), entry.windows.end(),
                                          [&](const std::string& w) { return glob_matches(w, window_label); });
  });
}

const tovane::result<grant_table>& shared_grant_table() {
  // The first result is kept for good, so a failure is not retried either.
  static const tovane::result<grant_table> table = grant_table::resolve();
  return table;
}

}  // namespace tovane::manifest
