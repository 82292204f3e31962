/*
 * Applies the stored language and admin flag to the main window by building a new menu each time.
 * The page's command compares with the stored state first, then stores and refreshes.
 */
#include "menu/menu_refresh.hpp"

#include "menu/menu_language.hpp"
#include "menu/menu_runtime.hpp"
#include "menu/menu_tree.hpp"

namespace tovane::menu {

tovane::result<void> set_menu_state(framework::application& app, bool english, bool admin) {
  // Stored before the refresh, because refresh_menu reads its values back from MenuRuntime.
  if (auto* state = app.try_state<MenuRuntime>()) state->set({english, admin});
  return refresh_menu(app);
}

tovane::result<void> refresh_menu(framework::application& app) {
  const auto main = app.get_window("main");
  if (!main) return tovane::ok();
  // A failed question counts as decorated: a menu too many beats a lost one.
  const auto decorated = main->is_decorated();
  if (decorated && !*decorated) return main->set_menu(std::nullopt);
  bool english = false;
  // Holds only until a state is stored; the snapshot's own admin default of false is not used
  // then.
  bool admin = true;
  const auto* state = app.try_state<MenuRuntime>();
  const auto stored = state ? state->get() : MenuRuntime::snapshot{};
  if (stored.english) {
    english = *stored.english;
    admin = stored.admin;
  } else {
    english = detect_menu_language();
  }
  return main->set_menu(build_menu_tree(english, admin));
}

framework::command_result desktop_menu_sync(framework::application& app, std::string_view lang, bool admin) {
  const bool english = is_english(lang);
  if (const auto* state = app.try_state<MenuRuntime>()) {
    const auto stored = state->get();
    // An unset language equals neither true nor false, so the first sync goes through even if its
    // values match the defaults.
    if (stored.english == english && stored.admin == admin) return json::value(nullptr);
  }
  return framework::null_or_error(set_menu_state(app, english, admin));
}

}  // namespace tovane::menu
