/*
 * Builds the menu bar from small helpers that each fill one kind of menu_item, with labels looked
 * up by key in menu_text. The tree owns copies of its strings and depends only on the two flags,
 * so a change of language or admin means building it again.
 */
#include "menu/menu_tree.hpp"

#include <string>
#include <utility>

#include "base/app_identity.hpp"
#include "menu/menu_text.hpp"

namespace tovane::menu {

about_data menu_about_data() { return {app_product_name, app_version, "Made by Kestrane"}; }

namespace {

using framework::menu_item;

// The id serves twice, as the name reported in menu events and as the key of the label; an id
// without a text row gives an item with an empty label.
menu_item item(bool english, std::string_view id, std::string_view accelerator = {}, bool enabled = true) {
  return menu_item{std::string(id), std::string(menu_text(english, id)), std::string(accelerator), enabled, false, {}};
}

// The prefix goes into the id only; the label is looked up by the bare key, as the text table has
// no prefixed keys.
menu_item predefined(bool english, std::string_view key) {
  return menu_item{
      std::string(predefined_prefix) + std::string(key), std::string(menu_text(english, key)), {}, true, false, {}};
}

// A predefined item that also carries the about box's data, copied into strings of its own.
menu_item about(bool english) {
  auto it = predefined(english, "about");
  const auto data = menu_about_data();
  it.about = framework::about_info{std::string(data.name), std::string(data.version), std::string(data.credits)};
  return it;
}

menu_item separator() { return menu_item{{}, {}, {}, true, true, {}}; }

// The id is left empty; the key only finds the title.
menu_item submenu(bool english, std::string_view key, std::vector<menu_item> children) {
  return menu_item{{}, std::string(menu_text(english, key)), {}, true, false, std::move(children)};
}

bool is_admin_item(std::string_view id) { return id == "go-models" || id == "go-board" || id == "go-server"; }

// With admin false, "go-board" is disabled but still listed, and "go-home" stays enabled. An id
// missing from is_admin_item is enabled for everyone.
menu_item view_item(bool english, bool admin, std::string_view id, std::string_view accelerator = {}) {
  return item(english, id, accelerator, admin || !is_admin_item(id));
}

}  // namespace

// Item order here is the order in the menu. "close" is predefined and left to the backend, while
// "exit" is a plain item and comes back as a menu event.
framework::menu_bar build_menu_tree(bool english, bool admin) {
  const bool e = english;
  // clang-format off
  return {
      submenu(e, "file",
              {item(e, "new-chat", "CmdOrCtrl+N"), item(e, "search", "CmdOrCtrl+K"), separator(),
               item(e, "settings", "CmdOrCtrl+,"), separator(), predefined(e, "close"), item(e, "exit")}),
      submenu(e, "edit",
              {predefined(e, "undo"), predefined(e, "redo"), separator(), predefined(e, "cut"), predefined(e, "copy"),
               predefined(e, "paste"), predefined(e, "select-all")}),
      submenu(e, "view",
              {view_item(e, admin, "go-home", "CmdOrCtrl+1"), view_item(e, admin, "go-chats", "CmdOrCtrl+2"),
               view_item(e, admin, "go-projects", "CmdOrCtrl+3"), view_item(e, admin, "go-team", "CmdOrCtrl+4"),
               view_item(e, admin, "go-conn", "CmdOrCtrl+5"), separator(), view_item(e, admin, "go-models"),
               view_item(e, admin, "go-board"), view_item(e, admin, "go-server"), separator(),
               view_item(e, admin, "toggle-theme"), view_item(e, admin, "toggle-nav"),
               view_item(e, admin, "reconnect")}),
      submenu(e, "window", {predefined(e, "minimize"), predefined(e, "maximize")}),
      submenu(e, "help", {item(e, "help-open"), item(e, "docs"), separator(), item(e, "check-updates"), about(e)}),
  };
  // clang-format on
}

}  // namespace tovane::menu
