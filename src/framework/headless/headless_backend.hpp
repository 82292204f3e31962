#pragma once
// A backend without a display: the main loop is a task queue, and every window records what it
// was asked to do (navigations, evaluated scripts, attribute changes, events received). Tests call
// the page bridge as a page of a given window and origin would.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "framework/backend.hpp"
#include "json/value.hpp"

namespace tovane::framework::headless {

struct options {
  // When set, every window creation fails with this text.
  std::optional<std::string> fail_window_creation;
  // When set, every global shortcut registration fails with this text.
  std::optional<std::string> refuse_shortcuts;
  // When set, every URL scheme registration fails with this text.
  std::optional<std::string> refuse_url_schemes;
  // When set, the opener fails with this text (the URI is still recorded).
  std::optional<std::string> refuse_open_uri;
  // Window operations that fail with the given text, by their action name ("focus",
  // "request_user_attention", "show", "unminimize", "navigate"); the attempt is still recorded.
  std::map<std::string, std::string, std::less<>> failing_actions;
  // Receives one line per recorded action ("main: show", "main: event deep-link://new-url [...]").
  std::function<void(const std::string&)> trace;
};

struct window_record {
  window_options options;  // as created
  std::string bridge_script;
  bool open = true;
  std::string url;
  std::vector<std::string> navigations;        // every document loaded, the first included
  std::vector<std::string> evaluated_scripts;  // by evaluate_script, in order
  std::vector<std::string> actions;            // attribute changes and operations, e.g. "hide", "inner_size 1280x820"
  std::vector<json::value> events;             // {event, payload} delivered to the page
  std::optional<menu_bar> menu;
  bool visible = true, focused = false, minimized = false, maximized = false, fullscreen = false;
  bool decorations = true, resizable = true, maximizable = true;
  size inner;
  std::optional<size> min_inner;
};

// A page's view of a call's answer: resolved (ok) or rejected, with the value.
struct bridge_answer {
  bool ok = false;
  json::value value;
};

class backend : public framework::backend {
 public:
  explicit backend(options opts = {});
  ~backend() override;

  void run_loop(std::function<void()> on_ready) override;
  void quit() override;
  void post(std::function<void()> task) override;
  bool on_main_thread() const override;
  void serve_assets(asset_provider assets) override;
  tovane::result<std::unique_ptr<native_window>> create_window(const window_options& options, const page_bridge& bridge,
                                                               window_sink& sink) override;
  tovane::result<void> register_global_shortcut(const accelerator& keys, std::function<void(bool)> handler) override;
  tovane::result<void> open_uri(const std::string& uri) override;
  // Refused with refuse_open_uri's text, as if no handler existed; records nothing.
  tovane::result<void> find_uri_handler(const std::string& uri) override;
  tovane::result<void> register_url_scheme(const std::string& scheme) override;

  // Test side; any thread.
  std::optional<window_record> record(std::string_view label) const;
  std::vector<std::string> opened_uris() const;
  std::vector<std::string> registered_schemes() const;
  std::vector<accelerator> shortcuts() const;
  // The asset provider answers this path, as a webview's request would get it.
  std::optional<served_asset> fetch_asset(std::string_view path) const;
  // Calls the bridge as the page at page_url in the window would (the window's current document
  // becomes that page first when it shows another one); top_frame false plays a sub-frame, which
  // has no bridge token. The future is fulfilled when the shell answers.
  std::future<bridge_answer> invoke(std::string label, std::string page_url, std::string command, json::value args,
                                    bool top_frame = true);
  // The same with the argument text as the page would send it.
  std::future<bridge_answer> invoke_text(std::string label, std::string page_url, std::string command,
                                         std::string args_text, bool top_frame = true);
  // Hands a message text to the bridge as the page at page_url in the window would post it, from a
  // sub-frame when top_frame is false; whatever answers it is not awaited.
  void post_page_message(std::string label, std::string page_url, std::string text, bool top_frame = true);
  // The user clicks the window's close button.
  void user_close(std::string label);
  void choose_menu_item(std::string label, std::string id);
  void press_shortcut(bool pressed);

 private:
  class window_impl;
  friend class window_impl;
  void record_action(const std::string& label, const std::function<void(window_record&)>& change,
                     const std::string& line);
  void deliver(const std::string& label, const std::string& json_text);

  options opts_;
  std::thread::id main_thread_;
  mutable std::mutex queue_mutex_;
  std::condition_variable queue_cv_;
  std::deque<std::function<void()>> queue_;
  bool quit_ = false;
  bool ended_ = false;

  mutable std::mutex records_mutex_;
  std::map<std::string, window_record, std::less<>> records_;
  std::map<std::string, window_impl*, std::less<>> live_;  // main thread only
  std::vector<std::string> opened_uris_;
  std::vector<std::string> schemes_;
  std::vector<accelerator> shortcuts_;
  std::vector<std::function<void(bool)>> shortcut_handlers_;  // main thread only
  asset_provider assets_;
  std::uint64_t next_call_ = 1;                                                           // main thread only
  std::map<std::pair<std::string, std::uint64_t>, std::promise<bridge_answer>> pending_;  // main thread only
};

}  // namespace tovane::framework::headless
