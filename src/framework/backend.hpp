#pragma once
// The seam between the framework and a windowing toolkit. A backend owns the main loop and the
// native windows and webviews; the framework owns everything the shell sees. Backends implement
// these interfaces and include their toolkit's headers only in their own folder.
//
// Threads: every member of window_sink, native_window and backend runs on the main thread, except
// backend::post, which any thread may call.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "framework/accelerator.hpp"
#include "framework/menu_model.hpp"
#include "framework/served_asset.hpp"
#include "framework/window_options.hpp"

namespace tovane::framework {

// What a native window reports to the framework.
class window_sink {
 public:
  virtual ~window_sink() = default;
  // The user asked to close the window; answers true to keep it open. The backend destroys the
  // window when the answer is false.
  virtual bool on_close_requested() = 0;
  // The native window is gone; no member of it may be called any more.
  virtual void on_destroyed() = 0;
  virtual void on_focus_changed(bool focused) = 0;
  virtual void on_resized(size inner) = 0;
  virtual void on_moved(int x, int y) = 0;
  // A new document at this URL replaced the top frame's page. A load that never commits (a 204
  // answer, a download, a stopped load) leaves the old page and reports nothing.
  virtual void on_page_committed(std::string_view url) = 0;
  // A message from the page bridge: its text as posted, the URL of the committed document that sent
  // it as the webview knows it (never as the page claims it, nor the address of a load still
  // pending), and whether it came from the top frame.
  virtual void on_page_message(std::string_view text, std::string_view page_url, bool top_frame) = 0;
  // A menu item of this window's menu was chosen.
  virtual void on_menu_item(std::string_view id) = 0;
};

// The page bridge as a backend installs it: a script injected at document start into the top
// frame only, and the name of the message handler through which the script posts its messages.
struct page_bridge {
  std::string script;
  std::string handler_name;
  std::string token;  // carried by every message of this window's bridge
};

// One native window with its webview. Destroying it closes the window without events.
class native_window {
 public:
  virtual ~native_window() = default;
  virtual tovane::result<void> navigate(const std::string& url) = 0;
  // Runs JavaScript in the top frame of the current document; the result is not awaited.
  virtual tovane::result<void> evaluate_script(const std::string& script) = 0;
  // Hands a bridge message (compact JSON) to the page's bridge in the current document.
  virtual void post_message(const std::string& json_text) = 0;
  virtual std::string current_url() const = 0;
  virtual tovane::result<void> set_title(const std::string& title) = 0;
  virtual tovane::result<void> set_inner_size(size inner) = 0;
  virtual tovane::result<void> set_min_inner_size(std::optional<size> min) = 0;
  virtual tovane::result<void> set_decorations(bool on) = 0;
  virtual bool is_decorated() const = 0;
  virtual tovane::result<void> set_resizable(bool on) = 0;
  virtual tovane::result<void> set_maximizable(bool on) = 0;
  virtual bool is_resizable() const = 0;
  virtual bool is_maximizable() const = 0;
  virtual tovane::result<void> center() = 0;
  virtual tovane::result<void> show() = 0;
  virtual tovane::result<void> hide() = 0;
  virtual tovane::result<void> focus() = 0;
  virtual tovane::result<void> minimize() = 0;
  virtual tovane::result<void> unminimize() = 0;
  virtual tovane::result<void> toggle_maximize() = 0;
  virtual tovane::result<void> unmaximize() = 0;
  virtual tovane::result<void> set_fullscreen(bool on) = 0;
  virtual bool is_maximized() const = 0;
  virtual bool is_fullscreen() const = 0;
  virtual tovane::result<void> request_user_attention() = 0;
  virtual tovane::result<void> start_dragging() = 0;
  // Shows this menu bar in the window, replacing any; nullopt removes it.
  virtual tovane::result<void> set_menu(const std::optional<menu_bar>& menu) = 0;
  // Asks the window to close as the user would; ends in on_close_requested, unless forced, and then
  // on_destroyed.
  virtual void close(bool forced) = 0;
};

// The toolkit: main loop, window factory and desktop services.
class backend {
 public:
  virtual ~backend() = default;
  // Runs the main loop on the calling thread, calls on_ready once from inside it, and returns once
  // quit() was called.
  virtual void run_loop(std::function<void()> on_ready) = 0;
  virtual void quit() = 0;
  // Queues a task for the main thread; tasks of one caller run in order. Any thread. Tasks posted
  // after the loop ended are dropped.
  virtual void post(std::function<void()> task) = 0;
  virtual bool on_main_thread() const = 0;
  // The pages of the own origin; set once before the first window is created.
  virtual void serve_assets(asset_provider assets) = 0;
  // Creates a window and its webview with the bridge installed; the error text is shown as is.
  virtual tovane::result<std::unique_ptr<native_window>> create_window(const window_options& options,
                                                                       const page_bridge& bridge,
                                                                       window_sink& sink) = 0;
  // Registers a system-wide key combination; handler(pressed) runs on the main thread.
  virtual tovane::result<void> register_global_shortcut(const accelerator& keys,
                                                        std::function<void(bool pressed)> handler) = 0;
  // Opens a URL with the desktop's default handler (the system browser for web addresses).
  virtual tovane::result<void> open_uri(const std::string& uri) = 0;
  // Whether the desktop has a default handler for the URL (for a file, for its type); fails with
  // the desktop's text when it has none. Opens nothing.
  virtual tovane::result<void> find_uri_handler(const std::string& uri) = 0;
  // Makes this program the desktop's handler of a URL scheme for the current user.
  virtual tovane::result<void> register_url_scheme(const std::string& scheme) = 0;
};

}  // namespace tovane::framework
