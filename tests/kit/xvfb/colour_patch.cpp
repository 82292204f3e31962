/*
 * Finds patches of one colour in a screenshot by having ImageMagick reduce the picture to white on
 * black and then parsing its text list of connected components, whose order the result keeps.
 */
#include "xvfb/colour_patch.hpp"

#include <cstdio>
#include <sstream>

#include "xvfb/xvfb.hpp"

namespace tovane::kit {

std::vector<colour_patch> colour_patches(const std::string& png_path, const std::string& colour, int fuzz_percent) {
  // Pixels of the colour become white, all others black; the components are listed largest first.
  const std::string out = command_output("convert '" + png_path + "' -alpha off -fuzz " + std::to_string(fuzz_percent) +
                                         "% -fill black +opaque '" + colour + "' -fill white -opaque '" + colour +
                                         "' -define connected-components:verbose=true -connected-components 8"
                                         " null: 2>/dev/null");
  std::vector<colour_patch> patches;
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    // The black remainder forms components of its own, so only the white ones count.
    if (line.find("srgb(255,255,255)") == std::string::npos) continue;
    colour_patch p;
    double cx = 0;
    double cy = 0;
    // The skipped component id is not counted, hence seven: "3: 120x40+10+20 69.5,39.5 4800" gives
    // box, centroid and area. The centroid is read only to reach the area.
    if (std::sscanf(line.c_str(), " %*d: %dx%d+%d+%d %lf,%lf %ld", &p.width, &p.height, &p.x, &p.y, &cx, &cy,
                    &p.area) == 7)
      patches.push_back(p);
  }
  return patches;
}

std::optional<colour_patch> largest_colour_patch(const std::string& png_path, const std::string& colour) {
  auto patches = colour_patches(png_path, colour);
  if (patches.empty()) return std::nullopt;
  return patches.front();
}

}  // namespace tovane::kit
