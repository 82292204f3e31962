#pragma once
// How a window is created.

#include <optional>
#include <string>
#include <vector>

namespace tovane::framework {

struct size {
  int width = 0;
  int height = 0;
  friend bool operator==(const size&, const size&) = default;
};

// The colour a page paints behind everything ("#RRGGBB"), in the light and the dark colour scheme.
struct page_background {
  std::string light;
  std::string dark;
};

struct window_options {
  std::string label;  // unique among the open windows
  std::string url;    // the first page: an absolute URL (app_url(...) for embedded pages)
  std::string title;
  size inner_size{800, 600};           // logical pixels
  std::optional<size> min_inner_size;  // none: no minimum
  bool decorations = true;
  bool resizable = true;
  bool maximizable = true;
  bool centered = false;  // centred on the screen when created, else the system's placement
  bool visible = true;
  bool focused = true;
  // The first page's own background: the window shows it from its first frame until that page
  // has painted, so no empty window is ever seen. None: the toolkit's window background.
  std::optional<page_background> first_page_background;
  // Scripts run at the start of every document of the top frame, before the page's own scripts,
  // after the page bridge.
  std::vector<std::string> init_scripts;
};

}  // namespace tovane::framework
