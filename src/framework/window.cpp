/*
 * Wraps one native window: operations go down to it, and its callbacks come up to the application.
 * The pointer native_ doubles as the open mark, so open() must succeed first; while it is null,
 * operations that return a result fail and the plain boolean queries answer false. Page messages
 * are handed to the application's dispatcher, and replies go back through deliver_reply, which
 * checks the page generation. A newly committed page raises that generation and empties the
 * listener table, so neither late replies nor old subscriptions reach the next document.
 */
#include "framework/window.hpp"

#include "framework/application.hpp"
#include "framework/bridge.hpp"

namespace tovane::framework {
namespace {

tovane::result<void> closed() { return tovane::fail("window closed"); }

}  // namespace

// The label is read from options_ because the parameter has been moved from by then. This relies
// on options_ being declared before label_, as members initialise in declaration order.
window::window(application& app, window_options options, std::string bridge_token)
    : app_(app), options_(std::move(options)), label_(options_.label), token_(std::move(bridge_token)) {}

window::~window() = default;

tovane::result<void> window::open(backend& b) {
  const page_bridge bridge{bridge_script(token_), std::string(bridge_handler_name), token_};
  // The window passes itself as the sink, so a callback made during creation would still find
  // native_ null.
  auto native = b.create_window(options_, bridge, *this);
  if (!native) return tovane::fail(native.error());
  native_ = std::move(*native);
  // The result is discarded: a menu that cannot be set does not make opening fail.
  if (app_.menu()) (void)native_->set_menu(app_.menu());
  return tovane::ok();
}

std::string window::url() const { return native_ ? native_->current_url() : std::string(); }

tovane::result<void> window::navigate(const std::string& url) { return native_ ? native_->navigate(url) : closed(); }
tovane::result<void> window::eval(const std::string& script) {
  return native_ ? native_->evaluate_script(script) : closed();
}
tovane::result<void> window::set_title(const std::string& title) {
  return native_ ? native_->set_title(title) : closed();
}
tovane::result<void> window::set_inner_size(size inner) { return native_ ? native_->set_inner_size(inner) : closed(); }
tovane::result<void> window::set_min_inner_size(std::optional<size> min) {
  return native_ ? native_->set_min_inner_size(min) : closed();
}
tovane::result<void> window::set_decorations(bool on) { return native_ ? native_->set_decorations(on) : closed(); }
tovane::result<bool> window::is_decorated() const {
  if (!native_) return tovane::fail("window closed");
  return native_->is_decorated();
}
tovane::result<void> window::set_resizable(bool on) { return native_ ? native_->set_resizable(on) : closed(); }
tovane::result<void> window::set_maximizable(bool on) { return native_ ? native_->set_maximizable(on) : closed(); }
// False can also mean that the window is closed; is_decorated() tells the two apart by failing.
bool window::is_resizable() const { return native_ && native_->is_resizable(); }
bool window::is_maximizable() const { return native_ && native_->is_maximizable(); }
tovane::result<void> window::center() { return native_ ? native_->center() : closed(); }
tovane::result<void> window::show() { return native_ ? native_->show() : closed(); }
tovane::result<void> window::hide() { return native_ ? native_->hide() : closed(); }
tovane::result<void> window::focus() { return native_ ? native_->focus() : closed(); }
tovane::result<void> window::minimize() { return native_ ? native_->minimize() : closed(); }
tovane::result<void> window::unminimize() { return native_ ? native_->unminimize() : closed(); }
tovane::result<void> window::toggle_maximize() { return native_ ? native_->toggle_maximize() : closed(); }
tovane::result<void> window::unmaximize() { return native_ ? native_->unmaximize() : closed(); }
tovane::result<void> window::set_fullscreen(bool on) { return native_ ? native_->set_fullscreen(on) : closed(); }
bool window::is_maximized() const { return native_ && native_->is_maximized(); }
bool window::is_fullscreen() const { return native_ && native_->is_fullscreen(); }
tovane::result<void> window::request_user_attention() { return native_ ? native_->request_user_attention() : closed(); }
tovane::result<void> window::start_dragging() { return native_ ? native_->start_dragging() : closed(); }
tovane::result<void> window::set_menu(const std::optional<menu_bar>& menu) {
  return native_ ? native_->set_menu(menu) : closed();
}

void window::close() {
  // The flag is the only difference from destroy(), which passes true to skip the close request.
  if (native_) native_->close(false);
}

void window::destroy() {
  if (native_) native_->close(true);
}

void window::deliver_event(std::string_view event, const json::value& payload) {
  if (!native_) return;
  const auto it = listeners_.find(event);
  // Both checks are needed, since remove_listener leaves an empty set behind: adding one listener
  // and removing it keeps the name in the map with no ids.
  if (it == listeners_.end() || it->second.empty()) return;
  native_->post_message(bridge_message_text({{"kind", "event"}, {"event", event}, {"payload", payload}}));
}

void window::deliver_reply(std::uint64_t generation, std::uint64_t id, const command_result& answer) {
  // A call made at generation 3 and answered after a commit raised it to 4 is dropped here.
  // Otherwise the value field carries the error whenever ok is false.
  if (!native_ || generation != generation_) return;
  native_->post_message(bridge_message_text({{"kind", "reply"},
                                             {"id", id},
                                             {"ok", answer.has_value()},
                                             {"value", answer ? answer.value() : answer.error()}}));
}

std::uint64_t window::add_listener(std::string event) {
  // Ids start at 1 and keep counting across page changes, so removing a stale id cannot hit a
  // newer listener.
  const auto id = next_listener_++;
  listeners_[std::move(event)].insert(id);
  return id;
}

void window::remove_listener(const std::string& event, std::uint64_t id) {
  const auto it = listeners_.find(event);
  if (it != listeners_.end()) it->second.erase(id);
}

bool window::on_close_requested() {
  // Listeners record their veto in this local event, so dispatch must finish before the answer is
  // read; true keeps the window open.
  window_event event(window_event_kind::close_requested);
  app_.dispatch_window_event(*this, event);
  return event.close_prevented();
}

void window::on_destroyed() {
  // The native window calls this from inside itself: release it once its call has returned.
  std::shared_ptr<native_window> gone(std::move(native_));
  // The shared pointer makes the closure copyable. Moving native_ into it has already marked the
  // window closed, so operations called from on_window_destroyed fail instead of reaching the
  // dying native window.
  app_.native_backend().post([gone] {});
  listeners_.clear();
  app_.on_window_destroyed(*this);
}

void window::on_focus_changed(bool focused) {
  window_event event(focused ? window_event_kind::focused : window_event_kind::unfocused);
  app_.dispatch_window_event(*this, event);
}

// The new size is not put into the event; listeners get only the window and the event kind. Moves
// are reported the same way.
void window::on_resized(size) {
  window_event event(window_event_kind::resized);
  app_.dispatch_window_event(*this, event);
}

void window::on_moved(int, int) {
  window_event event(window_event_kind::moved);
  app_.dispatch_window_event(*this, event);
}

void window::on_page_committed(std::string_view) {
  ++generation_;
  listeners_.clear();
}

// The text is neither parsed nor filtered here; its page URL and frame flag travel with it to the
// dispatcher.
void window::on_page_message(std::string_view text, std::string_view page_url, bool top_frame) {
  app_.dispatch_page_call(*this, text, page_url, top_frame);
}

void window::on_menu_item(std::string_view id) { app_.dispatch_menu_item(id); }

}  // namespace tovane::framework
