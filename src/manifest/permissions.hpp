#pragma once
// The shell's two permissions (named command sets) and the framework command keys that the
// capabilities draw on. Command keys of the framework read "plugin:{part}|{command}".

#include <span>
#include <string_view>

namespace tovane::manifest {

// `allow-desktop-commands`: the 33 shell commands granted to the engine's pages, in listed order.
std::span<const std::string_view> desktop_commands();
// The ten shell commands that only the embedded pages in window "main" may call.
std::span<const std::string_view> local_only_commands();
// `allow-local-commands`: all 43 shell commands, in ascending byte order.
std::span<const std::string_view> local_commands();

// `core:default`: the 92 framework commands of the core's default sets.
std::span<const std::string_view> core_default_commands();
// The four window permissions both capabilities grant (close, minimize, start_dragging, toggle_maximize).
std::span<const std::string_view> window_control_commands();
// `core:window:allow-set-fullscreen`.
inline constexpr std::string_view set_fullscreen_command = "plugin:window|set_fullscreen";
// `deep-link:default`: the current-link query.
inline constexpr std::string_view deep_link_get_current_command = "plugin:deep-link|get_current";

// The commands that pages on the team proxy's origin may never call.
std::span<const std::string_view> team_proxy_refused_commands();

}  // namespace tovane::manifest
