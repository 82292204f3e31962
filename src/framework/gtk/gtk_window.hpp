#pragma once
// One GtkWindow with its WebKitWebView and optional menu bar (internal to the GTK backend).

#include <optional>
#include <string>
#include <string_view>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "framework/backend.hpp"

namespace tovane::framework::gtk {

class gtk_window final : public native_window {
 public:
  // Builds the window and its webview; nothing is shown until show() or options.visible.
  gtk_window(WebKitWebContext* context, const window_options& options, const page_bridge& bridge, window_sink& sink);
  ~gtk_window() override;
  gtk_window(const gtk_window&) = delete;
  gtk_window& operator=(const gtk_window&) = delete;

  tovane::result<void> navigate(const std::string& url) override;
  tovane::result<void> evaluate_script(const std::string& script) override;
  void post_message(const std::string& json_text) override;
  std::string current_url() const override;
  tovane::result<void> set_title(const std::string& title) override;
  tovane::result<void> set_inner_size(size inner) override;
  tovane::result<void> set_min_inner_size(std::optional<size> min) override;
  tovane::result<void> set_decorations(bool on) override;
  bool is_decorated() const override;
  tovane::result<void> set_resizable(bool on) override;
  tovane::result<void> set_maximizable(bool on) override;
  bool is_resizable() const override { return resizable_; }
  bool is_maximizable() const override { return maximizable_; }
  tovane::result<void> center() override;
  tovane::result<void> show() override;
  tovane::result<void> hide() override;
  tovane::result<void> focus() override;
  tovane::result<void> minimize() override;
  tovane::result<void> unminimize() override;
  tovane::result<void> toggle_maximize() override;
  tovane::result<void> unmaximize() override;
  tovane::result<void> set_fullscreen(bool on) override;
  bool is_maximized() const override;
  bool is_fullscreen() const override { return !destroyed_ && fullscreen_; }
  tovane::result<void> request_user_attention() override;
  tovane::result<void> start_dragging() override;
  tovane::result<void> set_menu(const std::optional<menu_bar>& menu) override;
  void close(bool forced) override;

 private:
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static void on_destroy(GtkWidget*, gpointer self);
  static gboolean on_configure(GtkWidget*, GdkEventConfigure* event, gpointer self);
  static gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer self);
  static void on_realize(GtkWidget*, gpointer self);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
  static void on_uri_changed(WebKitWebView*, GParamSpec*, gpointer self);
  static void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* message, gpointer self);
  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer self);
  static void on_menu_activate(GtkMenuItem* item, gpointer self);

  tovane::result<void> check_open() const;
  // Paints the window and the webview in the first page's background until that page has loaded.
  void show_page_background(const page_background& colours);
  void apply_geometry();
  void apply_functions();
  GtkWidget* build_menu_item(const menu_item& item);
  // Carries out a predefined item ("copy", "close", "about", ...) on this window.
  void run_predefined(std::string_view name);

  window_sink& sink_;
  GtkWidget* window_ = nullptr;  // owned by GTK's toplevel list until destroyed
  GtkWidget* box_ = nullptr;
  GtkWidget* menu_bar_ = nullptr;
  GtkAccelGroup* accel_group_ = nullptr;  // the menu's own shortcuts; owned
  std::optional<about_info> about_;       // what the about item of the current menu shows
  WebKitWebView* view_ = nullptr;
  WebKitUserContentManager* content_ = nullptr;
  // The URL of the document the top frame shows. The webview's own URI turns to a requested URL as
  // soon as a load starts, while the old document still runs and can post messages.
  std::string committed_url_;
  // A load is requested or under way and has neither committed nor ended.
  bool load_pending_ = false;
  // navigate() asked for a load that has not started yet: until it does, the webview's URI names
  // that request even when another load commits.
  bool request_unstarted_ = false;
  bool destroyed_ = false;
  // The webview's background was set to the first page's own and is given back after its load.
  bool page_background_set_ = false;
  bool resizable_ = true;
  bool maximizable_ = true;
  bool fullscreen_ = false;  // as the window manager last reported it
  size inner_;
  std::optional<size> min_inner_;
};

}  // namespace tovane::framework::gtk
