#include "framework/gtk/gtk_window.hpp"

#include <array>
#include <cctype>

#include "base/text.hpp"
#include "framework/accelerator.hpp"
#include "framework/bridge.hpp"
#include "framework/gtk/gtk_compat.hpp"

namespace tovane::framework::gtk {
namespace {

WebKitUserScript* top_frame_script(const std::string& source) {
  return webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
}

// GDK's key name for a canonical accelerator key name.
std::string gdk_key_name(const std::string& key) {
  if (key.size() == 1) return std::string(1, ascii_lower(key[0]));
  struct named {
    std::string_view ours, gdk;
  };
  // clang-format off
  static constexpr std::array<named, 12> names{{{"Space", "space"}, {"Enter", "Return"}, {"Backspace", "BackSpace"},
                                                 {"PageUp", "Page_Up"}, {"PageDown", "Page_Down"},
                                                 {"Minus", "minus"}, {"Equal", "equal"}, {"Comma", "comma"},
                                                 {"Period", "period"}, {"Slash", "slash"}, {"Escape", "Escape"},
                                                 {"Tab", "Tab"}}};
  // clang-format on
  for (const auto& n : names)
    if (key == n.ours) return std::string(n.gdk);
  return key;
}

struct gdk_keys {
  guint keyval = 0;
  GdkModifierType modifiers{};
};

std::optional<gdk_keys> to_gdk_keys(const std::string& text) {
  const auto keys = parse_accelerator(text);
  if (!keys) return std::nullopt;
  const guint keyval = gdk_keyval_from_name(gdk_key_name(keys->key).c_str());
  if (keyval == GDK_KEY_VoidSymbol || keyval == 0) return std::nullopt;
  int mods = 0;
  if (keys->ctrl) mods |= GDK_CONTROL_MASK;
  if (keys->alt) mods |= GDK_MOD1_MASK;
  if (keys->shift) mods |= GDK_SHIFT_MASK;
  if (keys->super) mods |= GDK_SUPER_MASK;
  return gdk_keys{keyval, static_cast<GdkModifierType>(mods)};
}

// The keys the webview itself answers for the edit items; shown beside them, not bound again.
const char* platform_shortcut(std::string_view name) {
  if (name == "undo") return "Ctrl+Z";
  if (name == "redo") return "Ctrl+Shift+Z";
  if (name == "cut") return "Ctrl+X";
  if (name == "copy") return "Ctrl+C";
  if (name == "paste") return "Ctrl+V";
  if (name == "select-all") return "Ctrl+A";
  return nullptr;
}

// Whether pages see the dark colour scheme: the rule WebKit follows under GTK 3, a dark theme asked
// for in the settings, by the theme's name or by GTK_THEME.
bool dark_scheme() {
  gboolean prefer_dark = FALSE;
  gchar* theme = nullptr;
  g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name", &theme,
               nullptr);
  std::string name = theme ? theme : "";
  g_free(theme);
  if (const char* env = g_getenv("GTK_THEME")) name = env;
  name = ascii_lowercase(name);
  return prefer_dark || name.ends_with("-dark") || name.ends_with(":dark");
}

void show_shortcut(GtkWidget* item, const gdk_keys& keys) {
  GtkWidget* label = gtk_bin_get_child(GTK_BIN(item));
  if (GTK_IS_ACCEL_LABEL(label)) gtk_accel_label_set_accel(GTK_ACCEL_LABEL(label), keys.keyval, keys.modifiers);
}

}  // namespace

gtk_window::gtk_window(WebKitWebContext* context, const window_options& options, const page_bridge& bridge,
                       window_sink& sink)
    : sink_(sink), resizable_(options.resizable), maximizable_(options.maximizable), inner_(options.inner_size),
      min_inner_(options.min_inner_size) {
  content_ = webkit_user_content_manager_new();
  // The bridge first, then the window's own scripts: each at document start, in the top frame only.
  WebKitUserScript* bridge_script = top_frame_script(bridge.script);
  webkit_user_content_manager_add_script(content_, bridge_script);
  webkit_user_script_unref(bridge_script);
  for (const auto& source : options.init_scripts) {
    WebKitUserScript* script = top_frame_script(source);
    webkit_user_content_manager_add_script(content_, script);
    webkit_user_script_unref(script);
  }
  const std::string signal = "script-message-received::" + bridge.handler_name;
  g_signal_connect(content_, signal.c_str(), G_CALLBACK(on_script_message), this);
  webkit_user_content_manager_register_script_message_handler(content_, bridge.handler_name.c_str());

  view_ = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content_, nullptr));
  g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
  g_signal_connect(view_, "notify::uri", G_CALLBACK(on_uri_changed), this);
  g_signal_connect(view_, "create", G_CALLBACK(on_create), this);

  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  accel_group_ = gtk_accel_group_new();
  gtk_window_add_accel_group(GTK_WINDOW(window_), accel_group_);
  gtk_window_set_title(GTK_WINDOW(window_), options.title.c_str());
  gtk_window_set_decorated(GTK_WINDOW(window_), options.decorations);
  gtk_window_set_default_size(GTK_WINDOW(window_), inner_.width, inner_.height);
  if (options.centered) gtk_window_set_position(GTK_WINDOW(window_), GTK_WIN_POS_CENTER);
  gtk_window_set_focus_on_map(GTK_WINDOW(window_), options.focused);

  box_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_box_pack_end(GTK_BOX(box_), GTK_WIDGET(view_), TRUE, TRUE, 0);
  gtk_container_add(GTK_CONTAINER(window_), box_);

  g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);
  g_signal_connect(window_, "configure-event", G_CALLBACK(on_configure), this);
  g_signal_connect(window_, "focus-in-event", G_CALLBACK(on_focus_in), this);
  g_signal_connect(window_, "focus-out-event", G_CALLBACK(on_focus_out), this);
  g_signal_connect(window_, "window-state-event", G_CALLBACK(on_window_state), this);
  g_signal_connect(window_, "realize", G_CALLBACK(on_realize), this);
  apply_geometry();
  if (options.first_page_background && !options.url.empty()) show_page_background(*options.first_page_background);

  gtk_widget_show_all(box_);
  if (!options.url.empty()) {
    load_pending_ = request_unstarted_ = true;
    webkit_web_view_load_uri(view_, options.url.c_str());
  }
  if (options.visible) {
    gtk_widget_show(window_);
    if (options.focused) gtk_window_present(GTK_WINDOW(window_));
  }
}

gtk_window::~gtk_window() {
  if (content_) {
    g_signal_handlers_disconnect_by_data(content_, this);
    g_object_unref(content_);
  }
  if (!destroyed_ && window_) {
    g_signal_handlers_disconnect_by_data(window_, this);
    g_signal_handlers_disconnect_by_data(view_, this);
    destroyed_ = true;
    gtk_widget_destroy(window_);
  }
  if (accel_group_) g_object_unref(accel_group_);
}

void gtk_window::show_page_background(const page_background& colours) {
  const std::string& colour = dark_scheme() ? colours.dark : colours.light;
  GdkRGBA rgba;
  if (!gdk_rgba_parse(&rgba, colour.c_str())) return;
  // The window's own background is what the X server shows the moment the window maps.
  GtkCssProvider* css = gtk_css_provider_new();
  const std::string rule = "window { background-color: " + colour + "; background-image: none; }";
  if (gtk_css_provider_load_from_data(css, rule.c_str(), -1, nullptr))
    gtk_style_context_add_provider(gtk_widget_get_style_context(window_), GTK_STYLE_PROVIDER(css),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);
  // The webview paints this colour until the page's first frame, instead of its own white.
  webkit_web_view_set_background_color(view_, &rgba);
  page_background_set_ = true;
}

tovane::result<void> gtk_window::check_open() const {
  if (destroyed_) return tovane::fail("window closed");
  return tovane::ok();
}

tovane::result<void> gtk_window::navigate(const std::string& url) {
  if (auto r = check_open(); !r) return r;
  // Set first: the webview's URI turns to the request inside the call, before the load starts.
  load_pending_ = request_unstarted_ = true;
  webkit_web_view_load_uri(view_, url.c_str());
  return tovane::ok();
}

tovane::result<void> gtk_window::evaluate_script(const std::string& script) {
  if (auto r = check_open(); !r) return r;
  compat::run_script(view_, script);
  return tovane::ok();
}

void gtk_window::post_message(const std::string& json_text) {
  if (destroyed_) return;
  compat::run_script(view_, bridge_delivery_script(json_text));
}

std::string gtk_window::current_url() const {
  if (destroyed_) return {};
  const char* uri = webkit_web_view_get_uri(view_);
  return uri ? uri : "";
}

tovane::result<void> gtk_window::set_title(const std::string& title) {
  if (auto r = check_open(); !r) return r;
  gtk_window_set_title(GTK_WINDOW(window_), title.c_str());
  return tovane::ok();
}

// A window that is not resizable is held at the inner size by equal minimum and maximum size
// hints. The toolkit's own fixed mode would size a shown window to its content's natural size,
// which for a webview is the size of the page it shows, so a window that becomes fixed kept its
// old size. A resizable one asks only for the minimum; both are resized to the inner size.
void gtk_window::apply_geometry() {
  GdkGeometry fixed{};
  fixed.min_width = fixed.max_width = inner_.width;
  fixed.min_height = fixed.max_height = inner_.height;
  const auto hints = resizable_ ? GdkWindowHints{} : static_cast<GdkWindowHints>(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE);
  gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &fixed, hints);
  if (!resizable_) {
    gtk_widget_set_size_request(GTK_WIDGET(view_), inner_.width, inner_.height);
  } else {
    gtk_widget_set_size_request(GTK_WIDGET(view_), min_inner_ ? min_inner_->width : -1,
                                min_inner_ ? min_inner_->height : -1);
  }
  gtk_window_resize(GTK_WINDOW(window_), inner_.width, inner_.height);
}

// Without a maximise function the window manager offers no maximise button (Motif hints on X11).
void gtk_window::apply_functions() {
  GdkWindow* native = gtk_widget_get_window(window_);
  if (!native) return;
  const auto all = static_cast<GdkWMFunction>(GDK_FUNC_RESIZE | GDK_FUNC_MOVE | GDK_FUNC_MINIMIZE | GDK_FUNC_CLOSE |
                                              (maximizable_ ? GDK_FUNC_MAXIMIZE : 0));
  gdk_window_set_functions(native, all);
}

tovane::result<void> gtk_window::set_inner_size(size inner) {
  if (auto r = check_open(); !r) return r;
  inner_ = inner;
  apply_geometry();
  return tovane::ok();
}

tovane::result<void> gtk_window::set_min_inner_size(std::optional<size> min) {
  if (auto r = check_open(); !r) return r;
  min_inner_ = min;
  apply_geometry();
  return tovane::ok();
}

tovane::result<void> gtk_window::set_decorations(bool on) {
  if (auto r = check_open(); !r) return r;
  gtk_window_set_decorated(GTK_WINDOW(window_), on);
  return tovane::ok();
}

bool gtk_window::is_decorated() const { return destroyed_ || gtk_window_get_decorated(GTK_WINDOW(window_)); }

tovane::result<void> gtk_window::set_resizable(bool on) {
  if (auto r = check_open(); !r) return r;
  resizable_ = on;
  apply_geometry();
  return tovane::ok();
}

tovane::result<void> gtk_window::set_maximizable(bool on) {
  if (auto r = check_open(); !r) return r;
  maximizable_ = on;
  apply_functions();
  if (!on && gtk_window_is_maximized(GTK_WINDOW(window_))) gtk_window_unmaximize(GTK_WINDOW(window_));
  return tovane::ok();
}

tovane::result<void> gtk_window::center() {
  if (auto r = check_open(); !r) return r;
  GdkDisplay* display = gtk_widget_get_display(window_);
  GdkWindow* native = gtk_widget_get_window(window_);
  GdkMonitor* monitor =
      native ? gdk_display_get_monitor_at_window(display, native) : gdk_display_get_primary_monitor(display);
  if (!monitor) monitor = gdk_display_get_monitor(display, 0);
  if (!monitor) return tovane::ok();
  GdkRectangle area;
  gdk_monitor_get_workarea(monitor, &area);
  int width = 0, height = 0;
  gtk_window_get_size(GTK_WINDOW(window_), &width, &height);
  gtk_window_move(GTK_WINDOW(window_), area.x + (area.width - width) / 2, area.y + (area.height - height) / 2);
  return tovane::ok();
}

tovane::result<void> gtk_window::show() {
  if (auto r = check_open(); !r) return r;
  gtk_widget_show(window_);
  return tovane::ok();
}

tovane::result<void> gtk_window::hide() {
  if (auto r = check_open(); !r) return r;
  gtk_widget_hide(window_);
  return tovane::ok();
}

tovane::result<void> gtk_window::focus() {
  if (auto r = check_open(); !r) return r;
  gtk_window_present(GTK_WINDOW(window_));
  return tovane::ok();
}

tovane::result<void> gtk_window::minimize() {
  if (auto r = check_open(); !r) return r;
  gtk_window_iconify(GTK_WINDOW(window_));
  return tovane::ok();
}

tovane::result<void> gtk_window::unminimize() {
  if (auto r = check_open(); !r) return r;
  gtk_window_deiconify(GTK_WINDOW(window_));
  return tovane::ok();
}

tovane::result<void> gtk_window::toggle_maximize() {
  if (auto r = check_open(); !r) return r;
  if (gtk_window_is_maximized(GTK_WINDOW(window_)))
    gtk_window_unmaximize(GTK_WINDOW(window_));
  else if (maximizable_)
    gtk_window_maximize(GTK_WINDOW(window_));
  return tovane::ok();
}

tovane::result<void> gtk_window::unmaximize() {
  if (auto r = check_open(); !r) return r;
  gtk_window_unmaximize(GTK_WINDOW(window_));
  return tovane::ok();
}

tovane::result<void> gtk_window::set_fullscreen(bool on) {
  if (auto r = check_open(); !r) return r;
  if (on)
    gtk_window_fullscreen(GTK_WINDOW(window_));
  else
    gtk_window_unfullscreen(GTK_WINDOW(window_));
  return tovane::ok();
}

bool gtk_window::is_maximized() const { return !destroyed_ && gtk_window_is_maximized(GTK_WINDOW(window_)); }

tovane::result<void> gtk_window::request_user_attention() {
  if (auto r = check_open(); !r) return r;
  gtk_window_set_urgency_hint(GTK_WINDOW(window_), TRUE);
  return tovane::ok();
}

tovane::result<void> gtk_window::start_dragging() {
  if (auto r = check_open(); !r) return r;
  GdkDisplay* display = gtk_widget_get_display(window_);
  GdkSeat* seat = gdk_display_get_default_seat(display);
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!pointer) return tovane::fail("no pointer to drag with");
  int x = 0, y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  gtk_window_begin_move_drag(GTK_WINDOW(window_), 1, x, y, GDK_CURRENT_TIME);
  return tovane::ok();
}

GtkWidget* gtk_window::build_menu_item(const menu_item& item) {
  if (item.separator) return gtk_separator_menu_item_new();
  GtkWidget* widget = gtk_menu_item_new_with_label(item.text.c_str());
  gtk_widget_set_sensitive(widget, item.enabled);
  if (item.about) about_ = item.about;
  if (!item.children.empty()) {
    GtkWidget* submenu = gtk_menu_new();
    gtk_menu_set_accel_group(GTK_MENU(submenu), accel_group_);
    for (const auto& child : item.children) gtk_menu_shell_append(GTK_MENU_SHELL(submenu), build_menu_item(child));
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(widget), submenu);
  } else if (!item.id.empty()) {
    g_object_set_data_full(G_OBJECT(widget), "tovane-menu-id", g_strdup(item.id.c_str()), g_free);
    g_signal_connect(widget, "activate", G_CALLBACK(on_menu_activate), this);
    const std::string_view id = item.id;
    if (id.starts_with(predefined_item_prefix)) {
      const char* shortcut = platform_shortcut(id.substr(predefined_item_prefix.size()));
      if (const auto keys = shortcut ? to_gdk_keys(shortcut) : std::nullopt) show_shortcut(widget, *keys);
    } else if (const auto keys = to_gdk_keys(item.accelerator)) {
      gtk_widget_add_accelerator(widget, "activate", accel_group_, keys->keyval, keys->modifiers, GTK_ACCEL_VISIBLE);
    }
  }
  return widget;
}

tovane::result<void> gtk_window::set_menu(const std::optional<menu_bar>& menu) {
  if (auto r = check_open(); !r) return r;
  if (menu_bar_) {
    gtk_widget_destroy(menu_bar_);
    menu_bar_ = nullptr;
  }
  about_.reset();
  if (menu) {
    menu_bar_ = gtk_menu_bar_new();
    for (const auto& item : *menu) gtk_menu_shell_append(GTK_MENU_SHELL(menu_bar_), build_menu_item(item));
    gtk_box_pack_start(GTK_BOX(box_), menu_bar_, FALSE, FALSE, 0);
    gtk_widget_show_all(menu_bar_);
  }
  return tovane::ok();
}

void gtk_window::close(bool forced) {
  if (destroyed_) return;
  if (!forced && sink_.on_close_requested()) return;
  gtk_widget_destroy(window_);
}

gboolean gtk_window::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
  return static_cast<gtk_window*>(self)->sink_.on_close_requested() ? TRUE : FALSE;
}

void gtk_window::on_destroy(GtkWidget*, gpointer self) {
  auto* w = static_cast<gtk_window*>(self);
  if (w->destroyed_) return;
  w->destroyed_ = true;
  // The webview may outlive the window for a while; its signals no longer reach this object.
  g_signal_handlers_disconnect_by_data(w->view_, w);
  w->sink_.on_destroyed();
}

gboolean gtk_window::on_configure(GtkWidget*, GdkEventConfigure* event, gpointer self) {
  auto* w = static_cast<gtk_window*>(self);
  int width = 0, height = 0;
  gtk_window_get_size(GTK_WINDOW(w->window_), &width, &height);
  w->sink_.on_resized({width, height});
  w->sink_.on_moved(event->x, event->y);
  return FALSE;
}

gboolean gtk_window::on_focus_in(GtkWidget*, GdkEvent*, gpointer self) {
  auto* w = static_cast<gtk_window*>(self);
  gtk_window_set_urgency_hint(GTK_WINDOW(w->window_), FALSE);
  w->sink_.on_focus_changed(true);
  return FALSE;
}

gboolean gtk_window::on_focus_out(GtkWidget*, GdkEvent*, gpointer self) {
  static_cast<gtk_window*>(self)->sink_.on_focus_changed(false);
  return FALSE;
}

// Keeps the full-screen state. GTK 3 has no flag that forbids maximising: a window that may not be
// maximised is restored at once.
gboolean gtk_window::on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer self) {
  auto* w = static_cast<gtk_window*>(self);
  if (event->changed_mask & GDK_WINDOW_STATE_FULLSCREEN)
    w->fullscreen_ = (event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
  if (!w->maximizable_ && (event->changed_mask & GDK_WINDOW_STATE_MAXIMIZED) &&
      (event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED))
    gtk_window_unmaximize(GTK_WINDOW(w->window_));
  return FALSE;
}

void gtk_window::on_realize(GtkWidget*, gpointer self) { static_cast<gtk_window*>(self)->apply_functions(); }

// The webview reports loads in the order the page process saw them, so every message of the old
// document arrives before the commit of the new one.
void gtk_window::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self) {
  auto* w = static_cast<gtk_window*>(self);
  if (w->destroyed_) return;
  switch (event) {
    case WEBKIT_LOAD_STARTED:
      w->load_pending_ = true;
      w->request_unstarted_ = false;
      break;
    case WEBKIT_LOAD_REDIRECTED: w->load_pending_ = true; break;
    case WEBKIT_LOAD_COMMITTED: {
      w->load_pending_ = false;
      const char* uri = webkit_web_view_get_uri(view);
      // A page's own load that commits while a request of ours waits would read as that request;
      // its document gets no address, so the access check grants it nothing.
      w->committed_url_ = w->request_unstarted_ || !uri ? "" : uri;
      w->sink_.on_page_committed(w->committed_url_);
      break;
    }
    case WEBKIT_LOAD_FINISHED:
      // Also the end of a load that failed or was dropped before it committed: the old page stays.
      w->load_pending_ = false;
      // Later pages get the webview's usual white behind them.
      if (w->page_background_set_) {
        const GdkRGBA white{1.0, 1.0, 1.0, 1.0};
        webkit_web_view_set_background_color(view, &white);
        w->page_background_set_ = false;
      }
      break;
  }
}

// Same-document navigations (a fragment, pushState) change the URI without a load. While a load is
// pending the URI names the request instead of the page on screen, unless the webview has dropped
// it and loads nothing any more.
void gtk_window::on_uri_changed(WebKitWebView* view, GParamSpec*, gpointer self) {
  auto* w = static_cast<gtk_window*>(self);
  if (w->destroyed_) return;
  if (w->load_pending_) {
    if (webkit_web_view_is_loading(view)) return;
    w->load_pending_ = w->request_unstarted_ = false;
  }
  const char* uri = webkit_web_view_get_uri(view);
  w->committed_url_ = uri ? uri : "";
}

// Messages carry the URL of the committed document as the webview knows it; which frame sent them
// is told by the bridge token, which only the top frame's bridge knows.
void gtk_window::on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* message, gpointer self) {
  auto* w = static_cast<gtk_window*>(self);
  if (w->destroyed_) return;
  const std::string text = compat::script_message_text(message);
  w->sink_.on_page_message(text, w->committed_url_, true);
}

// Pages cannot open further webview windows.
GtkWidget* gtk_window::on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

void gtk_window::run_predefined(std::string_view name) {
  struct editing {
    std::string_view name;
    const char* command;
  };
  static const std::array<editing, 6> edits{{{"undo", WEBKIT_EDITING_COMMAND_UNDO},
                                             {"redo", WEBKIT_EDITING_COMMAND_REDO},
                                             {"cut", WEBKIT_EDITING_COMMAND_CUT},
                                             {"copy", WEBKIT_EDITING_COMMAND_COPY},
                                             {"paste", WEBKIT_EDITING_COMMAND_PASTE},
                                             {"select-all", WEBKIT_EDITING_COMMAND_SELECT_ALL}}};
  for (const auto& e : edits) {
    if (e.name == name) {
      webkit_web_view_execute_editing_command(view_, e.command);
      return;
    }
  }
  if (name == "close") {
    close(false);
  } else if (name == "minimize") {
    (void)minimize();
  } else if (name == "maximize") {
    (void)toggle_maximize();
  } else if (name == "about" && about_) {
    gtk_show_about_dialog(GTK_WINDOW(window_), "program-name", about_->name.c_str(), "version", about_->version.c_str(),
                          "comments", about_->credits.c_str(), nullptr);
  }
}

void gtk_window::on_menu_activate(GtkMenuItem* item, gpointer self) {
  const auto* raw = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "tovane-menu-id"));
  if (!raw) return;
  auto* w = static_cast<gtk_window*>(self);
  const std::string_view id = raw;
  // The platform's items are carried out here; only the shell's own items become menu events.
  if (id.starts_with(predefined_item_prefix))
    w->run_predefined(id.substr(predefined_item_prefix.size()));
  else
    w->sink_.on_menu_item(id);
}

}  // namespace tovane::framework::gtk
