#pragma once
// The menu bar of window "main" as a plain tree (File, Edit, View, Window, Help) for a backend to
// render. Items whose id begins with "predefined:" are the platform's standard items (close
// window, undo, redo, cut, copy, paste, select all, minimize, maximize, about), which the
// backend carries out itself; every other id is reported back as a menu event.

#include <string_view>

#include "framework/menu_model.hpp"

namespace tovane::menu {

inline constexpr std::string_view predefined_prefix = framework::predefined_item_prefix;

// What the platform's about box shows.
struct about_data {
  std::string_view name;
  std::string_view version;
  std::string_view credits;
};
about_data menu_about_data();

// The whole menu in English or Dutch; the administrator items go-models, go-board and go-server
// are enabled only when `admin`.
framework::menu_bar build_menu_tree(bool english, bool admin);

}  // namespace tovane::menu
