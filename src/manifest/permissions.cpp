/*
 * Holds the fixed command lists from which the grant table and the access check are built. The
 * desktop list is granted to embedded and engine pages alike; the local-only list goes to embedded
 * pages alone, merged with the desktop one into a sorted list at compile time. The last list works
 * the other way round: it takes commands away from team proxy pages after the grant table has
 * admitted them. A new command therefore needs a place in the list that matches the pages meant to
 * call it.
 */
#include "manifest/permissions.hpp"

#include <algorithm>
#include <array>

namespace tovane::manifest {
namespace {

// clang-format off
constexpr std::array<std::string_view, 33> desktop = {
    "engine_status", "engine_start", "engine_stop", "ollama_status", "ollama_start", "ollama_install",
    "ollama_install_managed", "ollama_install_cancel", "engine_url", "hub_probe", "hub_join",
    "hub_fetch", "compute_share", "compute_status", "server_activate", "team_leave", "team_status",
    "open_local_window", "local_pending_count", "service_install", "service_status",
    "service_uninstall", "get_config", "set_config", "take_cloud_credentials", "navigate_to_engine",
    "navigate_to_boot", "open_external", "pending_update", "open_installer_update", "check_update",
    "install_update", "desktop_menu_sync"};
// clang-format on

// clang-format off
constexpr std::array<std::string_view, 10> local_only = {
    "engine_url_local", "host_info", "hub_join_nuvaro", "installer_attention", "installer_keep_alive",
    "mark_setup_complete", "open_storage_settings", "setup_state_read", "setup_state_write",
    "stash_cloud_credentials"};
// clang-format on

// `allow-local-commands`: the desktop and the local-only commands together, in ascending byte order.
constexpr auto local = [] {
  // The size follows from both lists, now 33 + 10 = 43, so it adjusts when either changes. The
  // declared size of a source list must match its names: a larger one leaves empty names at its
  // end, which would be copied in here.
  std::array<std::string_view, desktop.size() + local_only.size()> all{};
  // The inner copy runs first and returns the position after the last desktop command, index 33,
  // where the outer copy puts the local-only ones.
  std::copy(local_only.begin(), local_only.end(), std::copy(desktop.begin(), desktop.end(), all.begin()));
  // Sorting also brings equal names together, which the duplicate check below depends on because
  // it compares neighbours only.
  std::sort(all.begin(), all.end());
  return all;
}();
// Stops the build when a name occurs twice within the desktop or local-only list, or once in both.
// The other lists are not covered by it.
static_assert(std::adjacent_find(local.begin(), local.end()) == local.end(), "a command is listed twice");

// clang-format off
constexpr std::array<std::string_view, 92> core_default = {
    // app
    "plugin:app|bundle_type", "plugin:app|framework_version", "plugin:app|identifier",
    "plugin:app|name", "plugin:app|register_listener", "plugin:app|remove_listener",
    "plugin:app|supports_multiple_windows", "plugin:app|version",
    // event
    "plugin:event|emit", "plugin:event|emit_to", "plugin:event|listen", "plugin:event|unlisten",
    // image
    "plugin:image|from_bytes", "plugin:image|from_path", "plugin:image|new", "plugin:image|rgba",
    "plugin:image|size",
    // menu
    "plugin:menu|append", "plugin:menu|create_default", "plugin:menu|get", "plugin:menu|insert",
    "plugin:menu|is_checked", "plugin:menu|is_enabled", "plugin:menu|items", "plugin:menu|new",
    "plugin:menu|popup", "plugin:menu|prepend", "plugin:menu|remove", "plugin:menu|remove_at",
    "plugin:menu|set_accelerator", "plugin:menu|set_as_app_menu", "plugin:menu|set_as_help_menu_for_nsapp",
    "plugin:menu|set_as_window_menu", "plugin:menu|set_as_windows_menu_for_nsapp",
    "plugin:menu|set_checked", "plugin:menu|set_enabled", "plugin:menu|set_icon",
    "plugin:menu|set_text", "plugin:menu|text",
    // path
    "plugin:path|basename", "plugin:path|dirname", "plugin:path|extname", "plugin:path|is_absolute",
    "plugin:path|join", "plugin:path|normalize", "plugin:path|resolve", "plugin:path|resolve_directory",
    // resources
    "plugin:resources|close",
    // tray
    "plugin:tray|get_by_id", "plugin:tray|new", "plugin:tray|remove_by_id", "plugin:tray|set_icon",
    "plugin:tray|set_icon_as_template", "plugin:tray|set_icon_with_as_template",
    "plugin:tray|set_menu", "plugin:tray|set_show_menu_on_left_click", "plugin:tray|set_temp_dir_path",
    "plugin:tray|set_title", "plugin:tray|set_tooltip", "plugin:tray|set_visible",
    // webview
    "plugin:webview|get_all_webviews", "plugin:webview|internal_toggle_devtools",
    "plugin:webview|webview_position", "plugin:webview|webview_size",
    // window (the default set: everything but the five window permissions granted one by one)
    "plugin:window|activity_name", "plugin:window|available_monitors", "plugin:window|current_monitor",
    "plugin:window|cursor_position", "plugin:window|get_all_windows", "plugin:window|inner_position",
    "plugin:window|inner_size", "plugin:window|internal_toggle_maximize",
    "plugin:window|is_always_on_top", "plugin:window|is_closable", "plugin:window|is_decorated",
    "plugin:window|is_enabled", "plugin:window|is_focused", "plugin:window|is_fullscreen",
    "plugin:window|is_maximizable", "plugin:window|is_maximized", "plugin:window|is_minimizable",
    "plugin:window|is_minimized", "plugin:window|is_resizable", "plugin:window|is_visible",
    "plugin:window|monitor_from_point", "plugin:window|outer_position", "plugin:window|outer_size",
    "plugin:window|primary_monitor", "plugin:window|scale_factor", "plugin:window|scene_identifier",
    "plugin:window|theme", "plugin:window|title"};
// clang-format on

// clang-format off
constexpr std::array<std::string_view, 4> window_controls = {
    "plugin:window|close", "plugin:window|minimize", "plugin:window|start_dragging",
    "plugin:window|toggle_maximize"};
// clang-format on

// clang-format off
constexpr std::array<std::string_view, 9> team_proxy_refused = {
    "set_config", "take_cloud_credentials", "engine_start", "engine_stop", "ollama_install_managed",
    "service_install", "service_uninstall", "server_activate", "install_update"};
// clang-format on

}  // namespace

// These functions return views of constant arrays with static storage, so a span stays valid for
// the whole run and callers need not copy it. The engine pages are granted this list directly;
// embedded pages get it through local_commands.
std::span<const std::string_view> desktop_commands() { return desktop; }
// The grant table takes these names in through local_commands, so engine and team proxy pages have
// no grant for them.
std::span<const std::string_view> local_only_commands() { return local_only; }
// Being the union of both lists, it must not be granted to remote pages, or they would gain the
// local-only commands.
std::span<const std::string_view> local_commands() { return local; }
// Granted by both capabilities, so a name added here becomes callable from embedded and engine
// pages.
std::span<const std::string_view> core_default_commands() { return core_default; }
// Kept apart from the default window commands because these act on the window; both capabilities
// grant them as well.
std::span<const std::string_view> window_control_commands() { return window_controls; }
// Each of these names is also in the desktop list, which is how a proxy page would otherwise get
// it. A new desktop command that changes this machine must be added here too, since the grant
// table alone would admit it.
std::span<const std::string_view> team_proxy_refused_commands() { return team_proxy_refused; }

}  // namespace tovane::manifest
