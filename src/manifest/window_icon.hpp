#pragma once
// The default window icon: the orange logo mark on a warm off-white tile with rounded,
// transparent corners, 32 x 32 pixels of straight (not premultiplied) RGBA, rows top to bottom.

#include <array>
#include <cstdint>

namespace tovane::manifest {

inline constexpr int window_icon_size = 32;
using window_icon_pixels = std::array<std::uint8_t, window_icon_size * window_icon_size * 4>;

// Paints the icon; the same pixels on every call.
window_icon_pixels paint_window_icon();

}  // namespace tovane::manifest
