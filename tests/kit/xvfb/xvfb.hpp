#pragma once
// A private X server for window tests: Xvfb on a free display number, DISPLAY set while it lives.

#include <memory>
#include <optional>
#include <string>

#include <sys/types.h>

namespace tovane::kit {

class xvfb {
 public:
  // Starts Xvfb (1920x1080x24) and sets DISPLAY; nullopt when it cannot be started.
  static std::unique_ptr<xvfb> start();
  ~xvfb();
  xvfb(const xvfb&) = delete;
  xvfb& operator=(const xvfb&) = delete;

  const std::string& display() const { return display_; }
  // Writes a PNG of the whole screen; answers whether it was written.
  bool screenshot(const std::string& png_path) const;

 private:
  xvfb(pid_t pid, std::string display, std::optional<std::string> old_display);
  pid_t pid_;
  std::string display_;
  std::optional<std::string> old_display_;
};

// The number of distinct colours in a PNG (via ImageMagick); 0 when it cannot be read.
int png_colour_count(const std::string& png_path);

}  // namespace tovane::kit
