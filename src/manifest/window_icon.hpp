#pragma once
// The default window icon: the application icon's 32 x 32 image (the orange logo mark on a warm
// off-white tile with rounded, transparent corners) as straight RGBA, rows top to bottom.
// Generated at build time from the icon that the executable's icon resource also starts with.

#include <array>
#include <cstdint>

namespace tovane::manifest {

inline constexpr int window_icon_size = 32;
using window_icon_pixels = std::array<std::uint8_t, window_icon_size * window_icon_size * 4>;

window_icon_pixels default_window_icon_pixels();

}  // namespace tovane::manifest
