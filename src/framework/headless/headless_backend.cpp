/*
 * Stands in for a real window system: windows are entries in memory, and each operation on them is
 * written to a window_record that can be read back by label. Outside callers play the user or the
 * page through methods such as invoke, user_close and press_shortcut, which queue a task; run_loop
 * takes the tasks one at a time and calls the window's sink. What the shell sends back arrives
 * through post_message and deliver, which settles the waiting future or records an event. The
 * records and the task queue each have a mutex, while live_, pending_ and the shortcut handlers
 * have none and belong to the loop's thread.
 */
#include "framework/headless/headless_backend.hpp"

#include <utility>

#include "json/member.hpp"
#include "json/reader.hpp"

namespace tovane::framework::headless {
namespace {

// The shell's own messages carry values it read under the depth limit inside a few levels of its
// own; the bound only keeps the reader's recursion shallow.
constexpr int shell_message_depth = 4 * json::max_depth;

}  // namespace

// Enters itself in the backend's live_ map as a raw pointer and takes itself out in forget(), so
// the backend must outlive its windows: even the destructor goes through owner_. Title, size and
// similar state live only in the record; the members here are what the window reads back without
// taking the records lock.
class backend::window_impl final : public native_window {
 public:
  window_impl(backend& owner, const window_options& options, const page_bridge& bridge, window_sink& sink)
      : owner_(owner), label_(options.label), token_(bridge.token), sink_(sink), url_(options.url),
        decorated_(options.decorations), resizable_(options.resizable), maximizable_(options.maximizable) {
    window_record rec;
    rec.options = options;
    rec.bridge_script = bridge.script;
    rec.url = options.url;
    // The first URL counts as the first navigation, but the sink gets no on_page_committed call
    // for it.
    rec.navigations.push_back(options.url);
    rec.visible = options.visible;
    rec.focused = options.visible && options.focused;
    rec.decorations = options.decorations;
    rec.resizable = options.resizable;
    rec.maximizable = options.maximizable;
    rec.inner = options.inner_size;
    rec.min_inner = options.min_inner_size;
    {
      std::lock_guard lock(owner_.records_mutex_);
      // Assignment replaces the record a closed window with the same label left behind.
      owner_.records_[label_] = std::move(rec);
    }
    owner_.live_[label_] = this;
    if (owner_.opts_.trace) owner_.opts_.trace(label_ + ": created at " + options.url);
  }

  ~window_impl() override { forget(); }

  const std::string& token() const { return token_; }
  window_sink& sink() { return sink_; }

  // The page at this URL becomes the current document, as a committed load of it would make it.
  void show_page(const std::string& url) {
    // A message from the page already shown adds no navigation, whereas navigate() to the same URL
    // does add one.
    if (url == url_) return;
    commit(url, "page " + url);
  }

  tovane::result<void> navigate(const std::string& url) override {
    // Looked up under the bare word "navigate", so a scripted failure refuses every URL; the URL
    // appears only in the recorded action. A refused navigation leaves url_ as it was and tells
    // the sink nothing.
    if (auto refused = failure("navigate")) {
      owner_.record_action(
          label_, [&](window_record& r) { r.actions.push_back("navigate refused " + url); }, "navigate refused " + url);
      return tovane::fail(*refused);
    }
    commit(url, "navigate " + url);
    return tovane::ok();
  }
  tovane::result<void> evaluate_script(const std::string& script) override {
    // Goes straight to record_action and not through act(), so scripted failures don't apply and
    // the script lands in evaluated_scripts, not in actions.
    owner_.record_action(
        label_, [&](window_record& r) { r.evaluated_scripts.push_back(script); }, "eval " + script);
    return tovane::ok();
  }
  void post_message(const std::string& json_text) override { owner_.deliver(label_, json_text); }
  std::string current_url() const override { return url_; }
  tovane::result<void> set_title(const std::string& title) override {
    return act("title " + title, [&](window_record& r) { r.options.title = title; });
  }
  tovane::result<void> set_inner_size(size inner) override {
    return act("inner_size " + text(inner), [&](window_record& r) { r.inner = inner; });
  }
  tovane::result<void> set_min_inner_size(std::optional<size> min) override {
    return act("min_inner_size " + (min ? text(*min) : std::string("none")),
               [&](window_record& r) { r.min_inner = min; });
  }
  tovane::result<void> set_decorations(bool on) override {
    decorated_ = on;
    return act(std::string("decorations ") + (on ? "on" : "off"), [&](window_record& r) { r.decorations = on; });
  }
  bool is_decorated() const override { return decorated_; }
  tovane::result<void> set_resizable(bool on) override {
    resizable_ = on;
    return act(std::string("resizable ") + (on ? "on" : "off"), [&](window_record& r) { r.resizable = on; });
  }
  tovane::result<void> set_maximizable(bool on) override {
    maximizable_ = on;
    return act(std::string("maximizable ") + (on ? "on" : "off"), [&](window_record& r) { r.maximizable = on; });
  }
  bool is_resizable() const override { return resizable_; }
  bool is_maximizable() const override { return maximizable_; }
  // clang-format off
  tovane::result<void> center() override { return act("center", [](window_record&) {}); }
  tovane::result<void> show() override { return act("show", [](window_record& r) { r.visible = true; }); }
  tovane::result<void> hide() override { return act("hide", [](window_record& r) { r.visible = false; r.focused = false; }); }
  tovane::result<void> focus() override { return act("focus", [](window_record& r) { r.focused = true; }); }
  tovane::result<void> minimize() override { return act("minimize", [](window_record& r) { r.minimized = true; }); }
  tovane::result<void> unminimize() override { return act("unminimize", [](window_record& r) { r.minimized = false; }); }
  // clang-format on
  tovane::result<void> toggle_maximize() override {
    return act("toggle_maximize", [](window_record& r) { r.maximized = !r.maximized; });
  }
  // clang-format off
  tovane::result<void> unmaximize() override { return act("unmaximize", [](window_record& r) { r.maximized = false; }); }
  // clang-format on
  tovane::result<void> set_fullscreen(bool on) override {
    return act(std::string("fullscreen ") + (on ? "on" : "off"), [&](window_record& r) { r.fullscreen = on; });
  }
  bool is_maximized() const override {
    // record() returns a copy taken under the lock, and a label without a record reads as not
    // maximized.
    const auto r = owner_.record(label_);
    return r && r->maximized;
  }
  bool is_fullscreen() const override {
    const auto r = owner_.record(label_);
    return r && r->fullscreen;
  }
  // clang-format off
  tovane::result<void> request_user_attention() override { return act("request_user_attention", [](window_record&) {}); }
  tovane::result<void> start_dragging() override { return act("start_dragging", [](window_record&) {}); }
  // clang-format on
  tovane::result<void> set_menu(const std::optional<menu_bar>& menu) override {
    return act(menu ? "menu set" : "menu removed", [&](window_record& r) { r.menu = menu; });
  }
  void close(bool forced) override {
    // Only an unforced close asks the sink, and a true answer keeps the window open with "close
    // prevented" in its actions.
    if (!forced && sink_.on_close_requested()) {
      (void)act("close prevented", [](window_record&) {});
      return;
    }
    // Runs before on_destroyed so that the label is already free when the sink hears of it, and a
    // new window may take it from there.
    forget();
    sink_.on_destroyed();
  }

 private:
  // The page at this URL is committed: recorded as the window's page and one more navigation.
  void commit(const std::string& url, const std::string& note) {
    // Set before the sink is called, so current_url() already gives the new page inside
    // on_page_committed.
    url_ = url;
    owner_.record_action(
        label_,
        [&](window_record& r) {
          r.url = url;
          r.navigations.push_back(url);
        },
        note);
    sink_.on_page_committed(url);
  }

  static std::string text(size s) { return std::to_string(s.width) + "x" + std::to_string(s.height); }

  // The line serves as the action's record, its trace text and its key in failing_actions. With
  // "decorations off" scripted to fail, set_decorations(false) records "decorations off refused",
  // skips the change and returns the scripted text, while set_decorations(true) still succeeds.
  tovane::result<void> act(const std::string& line, const std::function<void(window_record&)>& change) {
    if (auto refused = failure(line)) {
      owner_.record_action(
          label_, [&](window_record& r) { r.actions.push_back(line + " refused"); }, line + " refused");
      return tovane::fail(*refused);
    }
    owner_.record_action(
        label_,
        [&](window_record& r) {
          r.actions.push_back(line);
          change(r);
        },
        line);
    return tovane::ok();
  }

  // The scripted failure of an operation, if any.
  std::optional<std::string> failure(const std::string& action) const {
    const auto it = owner_.opts_.failing_actions.find(action);
    if (it == owner_.opts_.failing_actions.end()) return std::nullopt;
    return it->second;
  }

  void forget() {
    // close() and the destructor both come here. Without this flag, destroying a closed window
    // after its label was reused would mark the new window's record as closed.
    if (gone_) return;
    gone_ = true;
    const auto it = owner_.live_.find(label_);
    if (it != owner_.live_.end() && it->second == this) owner_.live_.erase(it);
    owner_.record_action(
        label_,
        [](window_record& r) {
          // The record stays in the map after the window is gone, so its history can still be
          // read.
          r.open = false;
          r.actions.push_back("closed");
        },
        "closed");
  }

  backend& owner_;
  std::string label_;
  std::string token_;
  window_sink& sink_;
  std::string url_;
  bool decorated_ = true;
  bool resizable_ = true;
  bool maximizable_ = true;
  bool gone_ = false;

  friend class backend;
};

backend::backend(options opts) : opts_(std::move(opts)), main_thread_(std::this_thread::get_id()) {}

backend::~backend() = default;

void backend::run_loop(std::function<void()> on_ready) {
  // Taken again because the loop may run on another thread than the one that built the backend.
  main_thread_ = std::this_thread::get_id();
  // Runs before the first task, even when tasks were posted before the loop started.
  if (on_ready) on_ready();
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(queue_mutex_);
      queue_cv_.wait(lock, [this] { return quit_ || !queue_.empty(); });
      // Quitting wins over waiting tasks: those still queued are dropped, not run. The flag is
      // never cleared, so a later run_loop would call on_ready and then end.
      if (quit_) break;
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    // Called with the queue unlocked, so a task may itself call post() or quit().
    task();
  }
  // Declared outside the locked block so that the dropped tasks are destroyed after the mutex is
  // released; their destructors may run code that posts. A dropped invoke task takes its promise
  // with it, and its future then reports a broken promise.
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(queue_mutex_);
    ended_ = true;
    dropped.swap(queue_);
  }
}

void backend::quit() {
  std::lock_guard lock(queue_mutex_);
  quit_ = true;
  queue_cv_.notify_all();
}

void backend::post(std::function<void()> task) {
  std::unique_lock lock(queue_mutex_);
  // Once the loop has ended nothing would take the task from the queue, so it is discarded.
  if (ended_) {
    lock.unlock();
    return;  // the task (and what it holds) is released here, outside the lock
  }
  queue_.push_back(std::move(task));
  queue_cv_.notify_one();
}

bool backend::on_main_thread() const { return std::this_thread::get_id() == main_thread_; }

void backend::serve_assets(asset_provider assets) { assets_ = std::move(assets); }

tovane::result<std::unique_ptr<native_window>> backend::create_window(const window_options& options,
                                                                      const page_bridge& bridge, window_sink& sink) {
  if (opts_.fail_window_creation) return tovane::fail(*opts_.fail_window_creation);
  // Checks the open windows and not the records, so the label of a closed window can be used
  // again.
  if (live_.count(options.label) != 0)
    return tovane::fail("a native window with the label " + options.label + " exists");
  std::unique_ptr<native_window> w = std::make_unique<window_impl>(*this, options, bridge, sink);
  return w;
}

tovane::result<void> backend::register_global_shortcut(const accelerator& keys, std::function<void(bool)> handler) {
  if (opts_.refuse_shortcuts) return tovane::fail(*opts_.refuse_shortcuts);
  {
    std::lock_guard lock(records_mutex_);
    shortcuts_.push_back(keys);
  }
  // Kept without a lock, unlike shortcuts_, so registration belongs on the loop's thread, where
  // press_shortcut's task walks this list.
  shortcut_handlers_.push_back(std::move(handler));
  if (opts_.trace) opts_.trace("shortcut " + to_string(keys));
  return tovane::ok();
}

tovane::result<void> backend::open_uri(const std::string& uri) {
  std::lock_guard lock(records_mutex_);
  // Recorded before the refusal is looked at, so refused URIs are listed too; a refused URL
  // scheme, by contrast, leaves no entry.
  opened_uris_.push_back(uri);
  if (opts_.trace) opts_.trace("open " + uri);
  if (opts_.refuse_open_uri) return tovane::fail(*opts_.refuse_open_uri);
  return tovane::ok();
}

tovane::result<void> backend::find_uri_handler(const std::string&) {
  // Shares its scripted refusal with open_uri, so both fail together.
  if (opts_.refuse_open_uri) return tovane::fail(*opts_.refuse_open_uri);
  return tovane::ok();
}

tovane::result<void> backend::register_url_scheme(const std::string& scheme) {
  if (opts_.refuse_url_schemes) return tovane::fail(*opts_.refuse_url_schemes);
  std::lock_guard lock(records_mutex_);
  schemes_.push_back(scheme);
  if (opts_.trace) opts_.trace("scheme " + scheme);
  return tovane::ok();
}

std::optional<window_record> backend::record(std::string_view label) const {
  std::lock_guard lock(records_mutex_);
  const auto it = records_.find(label);
  if (it == records_.end()) return std::nullopt;
  return it->second;
}

std::vector<std::string> backend::opened_uris() const {
  std::lock_guard lock(records_mutex_);
  return opened_uris_;
}

std::vector<std::string> backend::registered_schemes() const {
  std::lock_guard lock(records_mutex_);
  return schemes_;
}

std::vector<accelerator> backend::shortcuts() const {
  std::lock_guard lock(records_mutex_);
  return shortcuts_;
}

std::optional<served_asset> backend::fetch_asset(std::string_view path) const {
  // Calls the provider directly on the caller's thread, without going through the queue.
  if (!assets_) return std::nullopt;
  return assets_(path);
}

std::future<bridge_answer> backend::invoke(std::string label, std::string page_url, std::string command,
                                           json::value args, bool top_frame) {
  // The arguments travel as JSON text inside a string member of the message, so invoke_text can
  // also send text that is not valid JSON.
  return invoke_text(std::move(label), std::move(page_url), std::move(command), args.dump(), top_frame);
}

std::future<bridge_answer> backend::invoke_text(std::string label, std::string page_url, std::string command,
                                                std::string args_text, bool top_frame) {
  // Shared because std::function needs a copyable callable and a promise can only be moved.
  auto promise = std::make_shared<std::promise<bridge_answer>>();
  auto answer = promise->get_future();
  post([this, promise, label = std::move(label), page_url = std::move(page_url), command = std::move(command),
        args_text = std::move(args_text), top_frame] {
    const auto it = live_.find(label);
    if (it == live_.end()) {
      // A label with no open window answers at once, without reaching a sink.
      promise->set_value({false, "no open window " + label});
      return;
    }
    window_impl& w = *it->second;
    w.show_page(page_url);
    const std::uint64_t id = next_call_++;
    // Stored before the sink is called, since a reply may come back during that call. The label is
    // part of the key, so a reply sent through another window does not match even with the same
    // id.
    pending_.emplace(std::make_pair(label, id), std::move(*promise));
    // A sub-frame has no bridge, so it cannot know the token.
    const json::value message{
        {"token", top_frame ? w.token() : std::string()}, {"id", id}, {"cmd", command}, {"args", args_text}};
    w.sink().on_page_message(message.dump(), w.current_url(), top_frame);
  });
  return answer;
}

void backend::post_page_message(std::string label, std::string page_url, std::string text, bool top_frame) {
  post([this, label = std::move(label), page_url = std::move(page_url), text = std::move(text), top_frame] {
    const auto it = live_.find(label);
    if (it == live_.end()) return;
    window_impl& w = *it->second;
    w.show_page(page_url);
    // The text goes to the sink exactly as given: no token is added and no answer is awaited.
    w.sink().on_page_message(text, w.current_url(), top_frame);
  });
}

void backend::user_close(std::string label) {
  post([this, label = std::move(label)] {
    const auto it = live_.find(label);
    // Unforced, as from a user's click, so the sink can prevent it.
    if (it != live_.end()) it->second->close(false);
  });
}

void backend::choose_menu_item(std::string label, std::string id) {
  post([this, label = std::move(label), id = std::move(id)] {
    const auto it = live_.find(label);
    // The id is passed on without checking it against the menu the window has set.
    if (it != live_.end()) it->second->sink().on_menu_item(id);
  });
}

void backend::press_shortcut(bool pressed) {
  post([this, pressed] {
    // Calls every registered handler, whatever its keys; true stands for the press and false for
    // the release.
    for (const auto& handler : shortcut_handlers_) handler(pressed);
  });
}

void backend::record_action(const std::string& label, const std::function<void(window_record&)>& change,
                            const std::string& line) {
  {
    std::lock_guard lock(records_mutex_);
    const auto it = records_.find(label);
    // The change runs under the records lock, so it should touch only the record it is given;
    // calling record() from it would take the same lock again.
    if (it != records_.end()) change(it->second);
  }
  // Called after the lock is released, so the trace callback may read the records.
  if (opts_.trace) opts_.trace(label + ": " + line);
}

void backend::deliver(const std::string& label, const std::string& json_text) {
  json::parse_options options;
  options.max_depth = shell_message_depth;
  const auto parsed = json::parse_strict(json_text, options);
  // Text that does not parse, or is not an object, is dropped without a trace line.
  if (!parsed || !parsed->is_object()) return;
  const json::value& message = *parsed;
  const auto kind = json::string_member(message, "kind");
  if (kind == "reply") {
    const auto it = pending_.find({label, message.value("id", std::uint64_t{0})});
    // An unknown id is ignored. As the entry is erased once answered, a second reply with the same
    // id also ends here instead of setting the promise twice, which would throw.
    if (it == pending_.end()) return;
    // A reply without "ok" counts as failed, and one without "value" carries a default json value.
    it->second.set_value({message.value("ok", false), message.value("value", json::value())});
    pending_.erase(it);
    return;
  }
  if (kind == "event") {
    record_action(
        label,
        [&](window_record& r) {
          r.events.push_back({{"event", message["event"]}, {"payload", message["payload"]}});
        },
        "event " + message["event"].get<std::string>() + " " + message["payload"].dump());
  }
}

}  // namespace tovane::framework::headless
