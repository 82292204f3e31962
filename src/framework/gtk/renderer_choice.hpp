#pragma once
// Chooses the webview's renderer before the toolkit starts: WebKit's DMA-BUF renderer where the
// machine can show GPU buffers, its shared-memory renderer where DMA-BUF would only fall back to
// software at a higher memory cost. A setting the user made is kept as it is.

#include <optional>
#include <string>

namespace tovane::framework::gtk {

// The variable WebKit reads to leave its DMA-BUF renderer off.
inline constexpr const char* dmabuf_off_variable = "WEBKIT_DISABLE_DMABUF_RENDERER";

// What the machine offers, as read before the toolkit starts.
struct renderer_facts {
  std::optional<std::string> user_setting;  // the variable as the user set it
  std::optional<std::string> render_node;   // a GPU render node that opens for reading and writing
  bool x11 = true;                          // the display is an X server (not Wayland)
  bool x_has_dri3 = false;                  // that X server takes GPU buffers from clients
};

struct renderer_decision {
  bool set_dmabuf_off = false;  // set the variable to 1
  std::string log_text;         // the log line, without the log's prefix
};

renderer_decision choose_renderer(const renderer_facts& facts);

// Reads the facts of this machine and display; opens and closes one X connection on X11.
renderer_facts read_renderer_facts();

// Reads the facts, sets the variable when chosen and logs the choice. Call before gtk_init and
// before any thread starts (it changes the environment).
void apply_renderer_choice();

}  // namespace tovane::framework::gtk
