#pragma once
// A menu as plain data: the shell builds this tree, a backend renders it.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovane::framework {

// Ids with this prefix name the platform's standard items, which the backend carries out itself:
// close, undo, redo, cut, copy, paste, select-all, minimize, maximize, about.
inline constexpr std::string_view predefined_item_prefix = "predefined:";

// What the platform's about box shows for a predefined about item.
struct about_info {
  std::string name;
  std::string version;
  std::string credits;
};

struct menu_item {
  std::string id;           // reported by the menu event when chosen; empty for submenus and separators
  std::string text;         // the label as shown
  std::string accelerator;  // e.g. "CmdOrCtrl+N"; empty for none
  bool enabled = true;
  bool separator = false;
  std::vector<menu_item> children;  // non-empty for a submenu
  std::optional<about_info> about;  // set on the predefined about item
};

using menu_bar = std::vector<menu_item>;

}  // namespace tovane::framework
