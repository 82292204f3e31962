#pragma once
// Driving a window on the current DISPLAY as a user would: pointer clicks, typed text, key
// presses (xdotool through the XTEST extension) and the window manager's close request.

#include <string>

namespace tovane::kit {

// Moves the pointer to (x, y) measured from the window's top-left corner and clicks the left button.
bool click_in_window(const std::string& window_id, int x, int y);
// Gives the window the keyboard focus.
bool focus_window(const std::string& window_id);
// Types the text into the focused window, one key event per character.
bool type_text(const std::string& text);
// Presses one key or combination in xdotool's names ("Return", "Tab", "ctrl+a").
bool press_key(const std::string& keys);
// Asks the window to close as the window manager's close button does (WM_DELETE_WINDOW).
bool request_close(const std::string& window_id);
// Writes a PNG of one window; answers whether it was written.
bool screenshot_window(const std::string& window_id, const std::string& png_path);

}  // namespace tovane::kit
