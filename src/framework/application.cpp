/*
 * Carries page messages, window events, signals and exit requests to the main thread, where the
 * window map, the menu and the exit flags are used. Code on other threads gets there through
 * post_main, which queues on the backend's loop. A page message passes the checks of
 * dispatch_page_call, goes on to a built-in command, a plugin or the invoke handler, and is
 * answered through its reply channel. Exit requests meet in begin_exit, which closes the windows
 * and quits the loop that run waits in.
 */
#include "framework/application.hpp"

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <exception>

#include "base/log.hpp"
#include "framework/bridge.hpp"
#include "framework/call_errors.hpp"
#include "framework/command_arguments.hpp"
#include "json/member.hpp"
#include "json/tree.hpp"

namespace tovane::framework {
namespace {

unsigned processor_count() {
  // The standard allows 0 here when the count is unknown; 1 keeps a pool's upper limit from
  // falling to no threads.
  const unsigned n = std::thread::hardware_concurrency();
  return n == 0 ? 1 : n;
}

// Pool threads beyond one end once their pool has not needed them all for this long.
constexpr std::chrono::milliseconds pool_idle_time{5000};

// A command's boolean argument, with the texts of a missing or mistyped one.
tovane::result<bool> read_flag(std::string_view command, const json::value& args, std::string_view key) {
  auto read = read_arguments(command, args, {{key, arg_kind::flag}});
  if (!read) return tovane::fail(std::move(read).error());
  return read->front()->get<bool>();
}

// Starts the program anew in this process with the same arguments; answers only on failure.
void exec_self(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  // The pointers borrow from args, so the strings must stay unchanged until execv; its signature
  // wants char* but it does not write to them.
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  // A successful exec replaces the process without the stdio flush of a normal exit, so buffered
  // output would be lost.
  std::fflush(nullptr);
  ::execv("/proc/self/exe", argv.data());
  tovane::log_line("restart failed: could not start the program anew");
}

}  // namespace

// A workers value of 0 or less means one runtime thread per processor. The blocking pool may grow
// to at least four: with two processors the limits are 2 and 4. The signal set is bound to the
// runtime's context, so runtime_ has to be declared before it.
application::application(app_context context, std::unique_ptr<backend> backend, tovane::clock clock, int workers)
    : context_(std::move(context)), backend_(std::move(backend)), clock_(clock),
      runtime_({.min_threads = 1,
                .max_threads = workers > 0 ? static_cast<std::size_t>(workers) : processor_count(),
                .idle_time = pool_idle_time,
                .name = "runtime"}),
      blocking_({.min_threads = 1,
                 .max_threads = std::max(4u, processor_count()),
                 .idle_time = pool_idle_time,
                 .name = "blocking"}),
      exit_signals_(runtime_.context()) {}

// The pools stop before the windows and plugins go, because tasks running on them may still use
// either. The windows are moved to a local first, so their destructors do not run while the member
// map is being cleared.
application::~application() {
  runtime_.stop();
  blocking_.stop();
  auto open = std::move(windows_);
  open.clear();
  plugins_.clear();
}

void application::emit(std::string_view event, const json::value& payload) {
  // Name and payload are copied because the caller's may be gone when the task runs. The map is
  // walked only then, so a window opened in between is included.
  post_main([this, name = std::string(event), payload] {
    for (const auto& [label, w] : windows_) w->deliver_event(name, payload);
  });
}

boost::asio::any_io_executor application::executor() { return runtime_.executor(); }
bool application::on_runtime_thread() { return runtime_.runs_this_thread(); }
boost::asio::any_io_executor application::blocking_executor() { return blocking_.executor(); }
void application::post_main(std::function<void()> task) { backend_->post(std::move(task)); }

tovane::result<std::shared_ptr<window>> application::create_window(window_options options) {
  if (exiting_) return tovane::fail("the application is exiting");
  if (windows_.count(options.label) != 0)
    return tovane::fail("a window with the label " + options.label + " already exists");
  // Saved before options is moved into the window.
  const std::string label = options.label;
  auto w = std::make_shared<window>(*this, std::move(options), make_bridge_token());
  auto opened = w->open(*backend_);
  if (!opened) return tovane::fail(opened.error());
  // Entered only after open succeeded, so a failed window leaves its label free for another
  // attempt.
  windows_[label] = w;
  return w;
}

std::shared_ptr<window> application::get_window(std::string_view label) const {
  const auto it = windows_.find(label);
  // A window that is listed but no longer open counts as absent here, while create_window still
  // treats its label as taken until on_window_destroyed erases it.
  return it != windows_.end() && it->second->is_open() ? it->second : nullptr;
}

// Returns a copy that shares ownership, so a caller can destroy windows while walking it even
// though that erases entries from windows_.
std::vector<std::shared_ptr<window>> application::windows() const {
  std::vector<std::shared_ptr<window>> out;
  for (const auto& [label, w] : windows_) out.push_back(w);
  return out;
}

tovane::result<void> application::set_menu(menu_bar menu) {
  menu_ = std::move(menu);
  tovane::result<void> first = tovane::ok();
  for (const auto& [label, w] : windows_) {
    auto r = w->set_menu(menu_);
    // A failure does not end the walk: if the second and third of three windows fail, all three
    // were tried and the second's error is returned.
    if (!r && first) first = std::move(r);
  }
  return first;
}

tovane::result<void> application::remove_menu() {
  menu_.reset();
  tovane::result<void> first = tovane::ok();
  for (const auto& [label, w] : windows_) {
    auto r = w->set_menu(std::nullopt);
    if (!r && first) first = std::move(r);
  }
  return first;
}

void application::exit(int code) {
  post_main([this, code] { begin_exit(code); });
}

// The flag is set even when an exit has already begun, so a restart that arrives before the loop
// ends still takes effect in run.
void application::restart() {
  post_main([this] {
    restart_ = true;
    begin_exit(0);
  });
}

void application::watch_exit_signals() {
  boost::system::error_code ec;
  for (const int signo : {SIGTERM, SIGINT, SIGHUP}) {
    exit_signals_.add(signo, ec);
    if (ec) tovane::log_line("cannot watch signal " + std::to_string(signo) + ": " + ec.message());
  }
  // The handler runs on a worker, outside the signal handler: it hands the exit to the main loop,
  // and gives the signals back their default action so that a second one ends the process.
  exit_signals_.async_wait([this](const boost::system::error_code& error, int) {
    // An error means the wait was cancelled, for instance because the signal set is being
    // destroyed, and not that a signal came.
    if (error) return;
    boost::system::error_code ignored;
    exit_signals_.clear(ignored);
    post_main([this] { begin_exit(std::nullopt); });
  });
}

// Blocks until begin_exit quits the loop. Setup runs inside the loop and before the ready event;
// when it fails or throws a std::exception, ready is not sent and the result is 101.
int application::run(run_callback on_run_event) {
  run_callback_ = std::move(on_run_event);
  watch_exit_signals();
  backend_->run_loop([this] {
    if (setup_) {
      tovane::result<void> set_up = tovane::fail("setup failed");
      try {
        set_up = setup_(*this);
      } catch (const std::exception& e) {
        set_up = tovane::fail(std::string(e.what()));
      }
      if (!set_up) {
        const std::string line = "Failed to setup app: " + set_up.error() + "\n";
        std::fwrite(line.data(), 1, line.size(), stderr);
        // What setup started is stopped the way an exit stops it.
        begin_exit(101);
        return;
      }
    }
    send_run_event({run_event_kind::ready, std::nullopt});
  });
  // Done after the loop has ended. exec_self comes back only on failure, and then the program ends
  // with its ordinary exit code.
  if (restart_) exec_self(arguments_);
  return exit_code_;
}

// The pointer has lost its type and try_state casts it back, so each entry must hold exactly the
// type it is keyed by. The lookup takes no lock, so the map must not change while other threads
// may ask.
void* application::find_state(std::type_index type) {
  const auto it = states_.find(type);
  return it == states_.end() ? nullptr : it->second.get();
}

void application::on_window_destroyed(window& w) {
  window_event event(window_event_kind::destroyed);
  dispatch_window_event(w, event);
  const auto it = windows_.find(w.label());
  // Compares the object as well as the label, so a window that never got into the map cannot
  // remove another one with the same label.
  if (it != windows_.end() && it->second.get() == &w) {
    auto keep = it->second;  // the window object outlives this call
    windows_.erase(it);
    // The empty task holds a reference until the main loop gets to it; without it, erasing the
    // last one could delete the window inside its own call.
    post_main([keep] {});
  }
  if (windows_.empty() && !exiting_) begin_exit(std::nullopt);
}

// The first request wins: exit(3) followed by exit(5) returns 3. The flag is set before the events
// go out, so a callback cannot open a window or start a second exit. Without a code, exit_code_
// stays as it is.
void application::begin_exit(std::optional<int> code) {
  if (exiting_) return;
  exiting_ = true;
  if (code) exit_code_ = *code;
  send_run_event({run_event_kind::exit_requested, code});
  send_run_event({run_event_kind::exit, code});
  // Walks the copy from windows(), since destroying a window can lead to on_window_destroyed,
  // which erases from the map.
  for (auto& w : windows()) w->destroy();
  backend_->quit();
}

void application::send_run_event(const run_event& event) {
  for (const auto& p : plugins_) p->on_run_event(*this, event);
  if (run_callback_) run_callback_(*this, event);
}

// The listeners share one mutable event, so a later one sees what an earlier one changed in it.
void application::dispatch_window_event(window& w, window_event& event) {
  for (const auto& listener : window_listeners_) listener(w, event);
}

void application::dispatch_menu_item(std::string_view id) {
  if (menu_handler_) menu_handler_(*this, id);
}

void application::dispatch_page_call(window& w, std::string_view text, std::string_view page_url, bool top_frame) {
  // Only the top frame holds the bridge; its messages carry the window's token. The checks go in
  // order: the frame; the token's text somewhere in the message, a scan that drops what no bridge
  // of this window sent before the reader works on it; the length and the token in the flat
  // envelope; the access check; and only then are the arguments read.
  if (!top_frame) return;
  if (text.find(w.token_) == std::string_view::npos) return;
  auto call = parse_bridge_call(text);
  if (!call) {
    tovane::log_line("bridge: dropped a message: " + call.error());
    return;
  }
  // The scan above also matches a token that merely appears in another field, such as the
  // arguments; this compares the token field itself.
  if (call->token != w.token_) return;

  const std::uint64_t id = call->id;
  // The answer may come long after the call. The generation lets deliver_reply tell which page
  // asked, and the weak pointer keeps a slow command from holding a closed window alive.
  const std::uint64_t generation = w.generation();
  std::weak_ptr<window> weak = w.weak_from_this();
  // Answers given on the main thread go out at once; others are posted to it.
  reply_channel reply([this, weak, generation, id](command_result answer) {
    if (backend_->on_main_thread()) {
      if (auto target = weak.lock()) target->deliver_reply(generation, id, answer);
      return;
    }
    post_main([weak, generation, id, answer = std::move(answer)] {
      if (auto target = weak.lock()) target->deliver_reply(generation, id, answer);
    });
  });
  const std::string& command = call->command;

  auto allowed = context_.check_access ? context_.check_access(w.label(), page_url, command)
                                       : tovane::result<caller_page>(tovane::fail(not_allowed_text(command)));
  // From here on a refusal is answered to the page, whereas messages that failed the earlier
  // checks are dropped without a reply.
  if (!allowed) {
    reply.send(command_error(allowed.error()));
    return;
  }
  auto args = parse_call_arguments(call->args_text);
  if (!args) {
    reply.send(command_error(invalid_call_args_text(command, args.error())));
    return;
  }
  try {
    // Keys with this prefix are settled here and never reach the invoke handler, even when no
    // plugin knows them.
    if (command.rfind("plugin:", 0) == 0) {
      auto answer = handle_plugin_command(w, command, *args);
      reply.send(answer ? std::move(*answer) : command_result(command_error(not_found_text(command))));
      return;
    }
    // When the handler answers true, the reply is its own task, now or later, through the channel
    // it was given.
    if (!invoke_handler_ ||
        !invoke_handler_(*this, invocation{command, std::move(*args), w.label(), std::string(page_url), reply,
                                           call->args_text, *allowed}))
      reply.send(command_error(not_found_text(command)));
  } catch (const std::exception& e) {
    tovane::log_line("command " + command + " failed: " + e.what());
    reply.send(command_error(std::string(e.what())));
  }
}

std::optional<command_result> application::handle_plugin_command(window& w, std::string_view key,
                                                                 const json::value& args) {
  const auto bar = key.find('|');
  if (bar == std::string_view::npos) return std::nullopt;
  // For "plugin:window|close" the bar is at 13, so 6 characters from 7 give "window" and the rest
  // is "close". The caller has checked the 7-character prefix, which holds no bar, so bar - 7
  // cannot wrap.
  const std::string_view plugin_name = key.substr(7, bar - 7);
  const std::string_view command = key.substr(bar + 1);
  // The two built-in names come first, so a plugin registered as "window" or "event" gets no page
  // calls.
  if (plugin_name == "window") return handle_window_command(w, command, args);
  if (plugin_name == "event") return handle_event_command(w, command, args);
  for (const auto& p : plugins_)
    if (p->name() == plugin_name) return p->handle_command(*this, w, command, args);
  return std::nullopt;
}

std::optional<command_result> application::handle_window_command(window& w, std::string_view command,
                                                                 const json::value& args) {
  if (command == "minimize") return null_or_error(w.minimize());
  if (command == "toggle_maximize") return null_or_error(w.toggle_maximize());
  // On a window that cannot be resized this does nothing and still answers null, not an error.
  if (command == "internal_toggle_maximize")
    return w.is_resizable() ? null_or_error(w.toggle_maximize()) : json::value(nullptr);
  if (command == "start_dragging") return null_or_error(w.start_dragging());
  if (command == "is_resizable") return json::value(w.is_resizable());
  if (command == "is_maximizable") return json::value(w.is_maximizable());
  if (command == "is_maximized") return json::value(w.is_maximized());
  if (command == "is_fullscreen") return json::value(w.is_fullscreen());
  if (command == "set_fullscreen") {
    auto on = read_flag(command, args, "value");
    return on ? null_or_error(w.set_fullscreen(*on)) : command_result(command_error(on.error()));
  }
  if (command == "close") {
    // Closed after this call has returned, so its answer goes out first.
    post_main([weak = w.weak_from_this()] {
      if (auto target = weak.lock()) target->close();
    });
    return json::value(nullptr);
  }
  return std::nullopt;
}

std::optional<command_result> application::handle_event_command(window& w, std::string_view command,
                                                                const json::value& args) {
  const json::value* event = json::find_member(args, "event");
  // Checked before the command name, so an unknown command without an event gets the argument
  // error and not "not found".
  if (!event || !event->is_string()) return command_error(invalid_args_text(command, "event"));
  if (command == "listen") return json::value(w.add_listener(event->get<std::string>()));
  if (command == "unlisten") {
    const json::value* id = json::find_member(args, "eventId");
    // Negative ids are refused before the cast, which would turn -1 into 18446744073709551615.
    if (id == nullptr || !id->is_number_integer() || id->get<std::int64_t>() < 0)
      return command_error(invalid_args_text(command, "eventId"));
    w.remove_listener(event->get<std::string>(), static_cast<std::uint64_t>(id->get<std::int64_t>()));
    return json::value(nullptr);
  }
  return std::nullopt;
}

}  // namespace tovane::framework
