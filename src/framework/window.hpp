#pragma once
// A window of the application as the shell sees it. Every member runs on the main thread; other
// threads post to it (app::post_main) holding a weak handle, so a task for a closed window does
// nothing. Operations on a closed window fail with "window closed".

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "base/result.hpp"
#include "framework/backend.hpp"
#include "framework/command_result.hpp"
#include "framework/menu_model.hpp"
#include "framework/window_options.hpp"
#include "json/value.hpp"

namespace tovane::framework {

class application;

class window final : public std::enable_shared_from_this<window>, private window_sink {
 public:
  window(application& app, window_options options, std::string bridge_token);
  ~window() override;
  window(const window&) = delete;
  window& operator=(const window&) = delete;

  const std::string& label() const { return label_; }
  // The application this window belongs to.
  application& application_handle() const { return app_; }
  bool is_open() const { return native_ != nullptr; }
  // The current page's URL; empty once closed.
  std::string url() const;

  tovane::result<void> navigate(const std::string& url);
  tovane::result<void> eval(const std::string& script);
  tovane::result<void> set_title(const std::string& title);
  tovane::result<void> set_inner_size(size inner);
  tovane::result<void> set_min_inner_size(std::optional<size> min);
  tovane::result<void> set_decorations(bool on);
  // Whether the window shows the system's title bar and frame; fails once the window is closed.
  tovane::result<bool> is_decorated() const;
  tovane::result<void> set_resizable(bool on);
  tovane::result<void> set_maximizable(bool on);
  bool is_resizable() const;
  bool is_maximizable() const;
  tovane::result<void> center();
  tovane::result<void> show();
  tovane::result<void> hide();
  tovane::result<void> focus();
  tovane::result<void> minimize();
  tovane::result<void> unminimize();
  tovane::result<void> toggle_maximize();
  tovane::result<void> unmaximize();
  tovane::result<void> set_fullscreen(bool on);
  bool is_maximized() const;
  bool is_fullscreen() const;
  tovane::result<void> request_user_attention();
  tovane::result<void> start_dragging();
  tovane::result<void> set_menu(const std::optional<menu_bar>& menu);
  // Closes as the user would: the close request reaches the window-event listeners, which may
  // keep the window open.
  void close();
  // Closes without asking anyone.
  void destroy();

  // Sends an event to this window's current page when it listens to that name.
  void deliver_event(std::string_view event, const json::value& payload);

 private:
  friend class application;
  tovane::result<void> open(backend& b);
  // Page generation: bumps when another document commits in the top frame, so late answers and
  // listeners of the old document are dropped.
  std::uint64_t generation() const { return generation_; }
  void deliver_reply(std::uint64_t generation, std::uint64_t id, const command_result& answer);
  std::uint64_t add_listener(std::string event);
  void remove_listener(const std::string& event, std::uint64_t id);

  bool on_close_requested() override;
  void on_destroyed() override;
  void on_focus_changed(bool focused) override;
  void on_resized(size inner) override;
  void on_moved(int x, int y) override;
  void on_page_committed(std::string_view url) override;
  void on_page_message(std::string_view text, std::string_view page_url, bool top_frame) override;
  void on_menu_item(std::string_view id) override;

  application& app_;
  window_options options_;
  std::string label_;
  std::string token_;
  std::unique_ptr<native_window> native_;
  std::uint64_t generation_ = 0;
  std::uint64_t next_listener_ = 1;
  std::map<std::string, std::set<std::uint64_t>, std::less<>> listeners_;
};

}  // namespace tovane::framework
