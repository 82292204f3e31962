/*
 * Paints the icon from geometry alone, by testing sample points against two shapes. Each pixel
 * takes a 4 by 4 grid of samples: those in the tile count towards its alpha, and each adds either
 * the mark's gradient colour or the tile colour to the average.
 */
#include "manifest/window_icon.hpp"

#include <algorithm>
#include <cmath>

namespace tovane::manifest {
namespace {

constexpr double pi = 3.14159265358979323846;
constexpr int samples = 4;  // per axis, for smooth edges
constexpr double tile_radius = 7.0;
constexpr double tile_rgb[3] = {250, 246, 240};
constexpr double mark_from[3] = {255, 37, 0};
constexpr double mark_to[3] = {255, 113, 0};

// Clamping finds the nearest point of the inner square from 7 to 25; a point within 7 of it is
// inside. At (0.125, 0.125) the squared distance is about 94.5, over 49, so the corner stays
// clear.
bool inside_tile(double x, double y) {
  const double s = window_icon_size;
  const double cx = std::clamp(x, tile_radius, s - tile_radius);
  const double cy = std::clamp(y, tile_radius, s - tile_radius);
  return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= tile_radius * tile_radius;
}

// Twelve petals around a central disc, centred in the tile.
bool inside_mark(double x, double y) {
  const double c = window_icon_size / 2.0;
  const double dx = x - c, dy = y - c;
  if (dx * dx + dy * dy <= 3.2 * 3.2) return true;
  for (int i = 0; i < 12; ++i) {
    // Petals stand 30 degrees apart. Each is an ellipse centred 8 from the middle with half-axes
    // 4.6 and 1.9, so it reaches from 3.4 to 12.6, just clear of the disc's 3.2.
    const double angle = i * pi / 6.0;
    // Coordinates along and across the petal's axis, relative to the petal's centre.
    const double along = dx * std::cos(angle) + dy * std::sin(angle) - 8.0;
    const double across = -dx * std::sin(angle) + dy * std::cos(angle);
    if ((along * along) / (4.6 * 4.6) + (across * across) / (1.9 * 1.9) <= 1.0) return true;
  }
  return false;
}

}  // namespace

window_icon_pixels paint_window_icon() {
  window_icon_pixels pixels{};
  for (int py = 0; py < window_icon_size; ++py) {
    for (int px = 0; px < window_icon_size; ++px) {
      double rgb[3] = {0, 0, 0};
      int covered = 0;
      for (int sy = 0; sy < samples; ++sy) {
        for (int sx = 0; sx < samples; ++sx) {
          const double x = px + (sx + 0.5) / samples;
          const double y = py + (sy + 0.5) / samples;
          if (!inside_tile(x, y)) continue;
          ++covered;
          if (inside_mark(x, y)) {
            // The gradient runs from the top left to the bottom right; at the centre t is 0.5 and
            // the colour is (255, 75, 0).
            const double t = std::clamp((x + y) / (2.0 * window_icon_size), 0.0, 1.0);
            for (int k = 0; k < 3; ++k) rgb[k] += mark_from[k] + (mark_to[k] - mark_from[k]) * t;
          } else {
            for (int k = 0; k < 3; ++k) rgb[k] += tile_rgb[k];
          }
        }
      }
      auto* p = &pixels[(py * window_icon_size + px) * 4];
      if (covered > 0) {
        // Dividing by the covered samples, not all 16, keeps the colour straight: an edge pixel
        // with 8 covered has the full colour and alpha 128.
        for (int k = 0; k < 3; ++k) p[k] = static_cast<std::uint8_t>(std::lround(rgb[k] / covered));
      }
      p[3] = static_cast<std::uint8_t>(std::lround(255.0 * covered / (samples * samples)));
    }
  }
  return pixels;
}

}  // namespace tovane::manifest
