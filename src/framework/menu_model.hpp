#pragma once
// A menu as plain data: the shell builds this tree, a backend renders it.

#include <string>
#include <vector>

namespace tovane::framework {

struct menu_item {
  std::string id;           // reported by the menu event when chosen; empty for submenus and separators
  std::string text;         // the label as shown
  std::string accelerator;  // e.g. "CmdOrCtrl+N"; empty for none
  bool enabled = true;
  bool separator = false;
  std::vector<menu_item> children;  // non-empty for a submenu
};

using menu_bar = std::vector<menu_item>;

}  // namespace tovane::framework
