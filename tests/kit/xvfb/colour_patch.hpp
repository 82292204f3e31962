#pragma once
// Finding coloured controls in a screenshot: the connected patches of pixels close to one colour
// (ImageMagick's connected components), so a test can wait for a button and click it, or count marks.

#include <optional>
#include <string>
#include <vector>

namespace tovane::kit {

struct colour_patch {
  int x = 0;  // bounding box in the picture's pixels
  int y = 0;
  int width = 0;
  int height = 0;
  long area = 0;  // pixels of the colour inside the box
  int centre_x() const { return x + width / 2; }
  int centre_y() const { return y + height / 2; }
};

// Every patch within fuzz_percent of the colour ("#RRGGBB"), largest first; empty when the picture
// has none or cannot be read. A small fuzz tells apart shades that differ by a few steps.
std::vector<colour_patch> colour_patches(const std::string& png_path, const std::string& colour, int fuzz_percent = 8);

// The largest patch within 8 % of the colour ("#RRGGBB"); nullopt when the picture has none or
// cannot be read.
std::optional<colour_patch> largest_colour_patch(const std::string& png_path, const std::string& colour);

}  // namespace tovane::kit
