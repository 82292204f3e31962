#pragma once
// A private X server for window tests: Xvfb on a free display number, DISPLAY set while it lives.

#include <memory>
#include <optional>
#include <string>

#include <sys/types.h>

namespace tovane::kit {

class xvfb {
 public:
  // Starts Xvfb (1920x1080x24) on a free display and sets DISPLAY, once a client can open it; a start
  // that fails is retried a few times, each failure written to stderr. Null when none started.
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

// A path for a test artefact (a screenshot) under the build tree's "artifacts" folder.
std::string artifact_path(const std::string& name);

// The number of distinct colours in a PNG (via ImageMagick); 0 when it cannot be read.
int png_colour_count(const std::string& png_path);

}  // namespace tovane::kit

namespace tovane::kit {

// What the X server knows of a top-level window, read with xdotool and xprop.
struct x_window {
  std::string id;
  int width = 0;
  int height = 0;
  bool decorated = true;  // false when the window asks the window manager for no decorations
};

// Waits up to the deadline for a visible window with this exact title on the current DISPLAY.
std::optional<x_window> find_window(const std::string& title, int timeout_ms);

// The same for a window of one process (its _NET_WM_PID), so two programs with one title are told apart.
std::optional<x_window> find_window_of(int pid, const std::string& title, int timeout_ms);

// Runs a shell command and answers its standard output.
std::string command_output(const std::string& command);

}  // namespace tovane::kit
