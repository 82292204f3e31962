/*
 * Drives a window through xdotool and ImageMagick shell commands that succeed on exit status 0,
 * except for the close request, which goes to the X server directly through Xlib.
 */
#include "xvfb/x_input.hpp"

#include <cstdlib>

#include <X11/Xlib.h>

namespace tovane::kit {
namespace {

// A text as one single-quoted shell word.
std::string shell_quoted(const std::string& text) {
  // A single quote cannot be escaped inside single quotes, so the word is closed, an escaped quote
  // added and the word reopened: it's becomes 'it'\''s'.
  std::string out = "'";
  for (const char c : text) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  return out + "'";
}

bool run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

}  // namespace

bool click_in_window(const std::string& window_id, int x, int y) {
  return run("xdotool mousemove --sync --window " + window_id + " " + std::to_string(x) + " " + std::to_string(y) +
             " click 1");
}

bool focus_window(const std::string& window_id) { return run("xdotool windowfocus --sync " + window_id); }

// The -- keeps text that starts with a dash from being read as an option.
bool type_text(const std::string& text) { return run("xdotool type --delay 30 -- " + shell_quoted(text)); }

bool press_key(const std::string& keys) { return run("xdotool key --delay 30 -- " + shell_quoted(keys)); }

bool request_close(const std::string& window_id) {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return false;
  // Base 0 takes the id in decimal or with a 0x prefix.
  const Window window = std::strtoul(window_id.c_str(), nullptr, 0);
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  // With an empty event mask the event goes to the client that created the window. A nonzero
  // status means it was sent, not that the window closed.
  const Status sent = XSendEvent(display, window, False, NoEventMask, &event);
  XFlush(display);
  XCloseDisplay(display);
  return sent != 0;
}

bool screenshot_window(const std::string& window_id, const std::string& png_path) {
  return run("import -window " + window_id + " " + shell_quoted(png_path));
}

}  // namespace tovane::kit
