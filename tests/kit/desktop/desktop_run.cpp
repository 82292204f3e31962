/*
 * Starts a desktop program as a child process and drives it from outside: through its window,
 * through signals, and through the files that it and its engine write. The constructor prepares
 * the home's settings before the spawn, so that the program finds them when it starts. Waits on
 * what the window shows go through wait_for_picture; those on the engine's requests go through
 * engine_url, which needs the port from the engine's log first. The window and the engine's
 * address are kept once found, and close() forgets only the window.
 */
#include "desktop/desktop_run.hpp"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <thread>

#include <signal.h>

#include "common/wait_for.hpp"
#include "engine/engine_kit.hpp"
#include "xvfb/colour_patch.hpp"
#include "xvfb/x_input.hpp"

namespace tovane::kit {
namespace {

// The given folders come first and so win over tools of the same name on the machine: {"/a", "/b"}
// with PATH "/usr/bin" gives "/a:/b:/usr/bin".
std::string search_path_with(const std::vector<std::filesystem::path>& dirs) {
  std::string path;
  for (const auto& d : dirs) path += d.string() + ":";
  const char* old = std::getenv("PATH");
  return path + (old ? old : "/usr/bin:/bin");
}

// The port in the first "listening PORT" line of the engine's log, when there is one.
std::optional<std::string> listening_port(const std::filesystem::path& engine_log) {
  std::ifstream in(engine_log);
  std::string line;
  while (std::getline(in, line)) {
    // Ten characters are the word and its space, so "listening 8765" gives "8765".
    if (line.starts_with("listening ")) return line.substr(10);
  }
  return std::nullopt;
}

// How often a wait polls at most with a screenshot: taking and checking one costs a few hundred ms of CPU.
constexpr auto picture_poll = 500ms;

}  // namespace

std::filesystem::path desktop_program(bool bundled_engine) {
  return bundled_engine ? TOVANE_KIT_DESKTOP_WITH_ENGINE : TOVANE_KIT_DESKTOP_PROGRAM;
}

std::optional<update_key_program> update_key_copy() {
#ifdef TOVANE_KIT_DESKTOP_UPDATE_KEY_PROGRAM
  return update_key_program{TOVANE_KIT_DESKTOP_UPDATE_KEY_PROGRAM, TOVANE_KIT_UPDATE_PUBLIC_KEY,
                            TOVANE_KIT_UPDATE_SECRET_KEY};
#else
  return std::nullopt;
#endif
}

std::string completed_setup_config(bool managed_engine, const json::value& extra) {
  json::value config = {{"setup_completed", "2026-12-01"},  {"last_run_version", "2.1.15"},
                        {"managed_engine", managed_engine}, {"ollama_managed", false},
                        {"check_updates", false},           {"reuse_external_engine", false}};
  config.update(extra);
  return config.dump(2);
}

// The options parameter is moved from, so the later initialisers read options_.name; that works
// because options_ is declared before log_file_ and engine_record_. The home is held by reference
// and must outlive the run.
desktop_run::desktop_run(const temp_home& home, desktop_options options)
    : home_(home), options_(std::move(options)), log_file_(home.path(options_.name + ".log")),
      engine_record_(home.path(options_.name + "-engine-runs.jsonl")) {
  if (options_.config_json) write_text(home_.app_dir() / "config.json", *options_.config_json);
  // No window test checks motion: with GTK's animations off the web view prefers reduced motion, so
  // the pages' endless animations do not repaint under Xvfb for the whole run.
  const auto gtk_settings = home_.path("config/gtk-3.0/settings.ini");
  // An existing file stays, so a test can write its own GTK settings before the start.
  if (!std::filesystem::exists(gtk_settings)) write_text(gtk_settings, "[Settings]\ngtk-enable-animations=false\n");
  platform::spawn_options o;
  o.program = options_.program.value_or(desktop_program(options_.bundled_engine));
  o.args = options_.args;
  o.env = options_.env;
  // Replaces a PATH given in options_.env, and extends the test process's own PATH rather than
  // that one.
  if (!options_.path_dirs.empty()) o.env["PATH"] = search_path_with(options_.path_dirs);
  // An entry of the test's own wins, even a nullopt that removes the variable; engine_runs() reads
  // engine_record_ in either case.
  if (!o.env.contains("TOVANE_ENGINE_STANDIN_LOG")) o.env["TOVANE_ENGINE_STANDIN_LOG"] = engine_record_.string();
  o.log_file = log_file_;
  auto child = platform::spawn(o);
  if (!child) throw std::runtime_error("cannot start " + o.program.string() + ": " + child.error());
  program_ = std::move(*child);
}

desktop_run::~desktop_run() { close(30s); }

std::string desktop_run::output() const { return read_text(log_file_); }

bool desktop_run::running() { return program_.running(); }

bool desktop_run::send_signal(int signo) { return program_.running() && ::kill(program_.pid(), signo) == 0; }

// Looks at least once, so a deadline of 0 ms means a single look, as screenshot() uses it; a miss
// still costs one pause of 200 ms. Gives up early when the program has ended, since no window can
// come then.
std::optional<x_window> desktop_run::window(std::chrono::milliseconds deadline) {
  if (window_) return window_;
  const auto until = std::chrono::steady_clock::now() + deadline;
  do {
    window_ = find_window_of(program_.pid(), options_.window_title, 0);
    if (!window_) std::this_thread::sleep_for(200ms);
  } while (!window_ && program_.running() && std::chrono::steady_clock::now() < until);
  return window_;
}

std::string desktop_run::screenshot(const std::string& label) {
  const auto w = window(0ms);
  if (!w) return {};
  const std::string png = artifact_path(options_.name + "-" + label + ".png");
  return screenshot_window(w->id, png) ? png : std::string();
}

// Each poll uses the same label and so the same file name. The check has to depend on the picture
// alone: after it fails, it is not asked again until the file's bytes differ, even if something
// else has changed meanwhile.
bool desktop_run::wait_for_picture(const std::string& label, const std::function<bool(const std::string&)>& check,
                                   std::chrono::milliseconds deadline) {
  std::string last_picture;
  return wait_for(
      [&] {
        const std::string png = screenshot(label);
        if (png.empty()) return false;
        std::string picture = read_text(png);
        if (picture == last_picture) return false;
        last_picture = std::move(picture);
        return check(png);
      },
      deadline, picture_poll);
}

// The window and the picture each get the full deadline, so the call can take about twice as long:
// up to 240 s for 120 s.
bool desktop_run::wait_until_painted(const std::string& label, int min_colours, std::chrono::milliseconds deadline) {
  if (!window(deadline)) return false;
  return wait_for_picture(
      label, [&](const std::string& png) { return png_colour_count(png) > min_colours; }, deadline);
}

bool desktop_run::click(int x, int y) {
  const auto w = window();
  return w && click_in_window(w->id, x, y);
}

bool desktop_run::click_colour(const std::string& colour, long min_area, std::chrono::milliseconds deadline) {
  std::optional<colour_patch> patch;
  const bool seen = wait_for_picture(
      "before-click",
      [&](const std::string& png) {
        patch = largest_colour_patch(png, colour);
        return patch && patch->area >= min_area;
      },
      deadline);
  // wait_for stops at the first check that holds, so when seen is true, patch is set and comes
  // from the latest picture.
  return seen && click(patch->centre_x(), patch->centre_y());
}

bool desktop_run::wait_for_steps_done(int count, std::chrono::milliseconds deadline) {
  // Accepts 21 to 27 px each way, which leaves room for soft edges and keeps larger or smaller
  // areas of the same green out of the count.
  const auto disc = [](const colour_patch& p) { return std::abs(p.width - 24) <= 3 && std::abs(p.height - 24) <= 3; };
  return wait_for_picture(
      "steps",
      [&](const std::string& png) {
        const auto patches = colour_patches(png, "#2F7D5B");
        return std::count_if(patches.begin(), patches.end(), disc) >= count;
      },
      deadline);
}

bool desktop_run::type(const std::string& text) {
  const auto w = window();
  return w && focus_window(w->id) && type_text(text);
}

bool desktop_run::key(const std::string& keys) {
  const auto w = window();
  return w && focus_window(w->id) && press_key(keys);
}

// Without a window there is nothing to send the request to, so the program is killed at once and
// the answer is false. A second call, such as the destructor's after a test closed the program
// itself, returns true straight away.
bool desktop_run::close(std::chrono::milliseconds deadline) {
  if (!program_.running()) return true;
  // A window found once may have gone; look again so the request reaches the live one.
  const auto w = find_window_of(program_.pid(), options_.window_title, 0);
  if (w) {
    // The last picture of each run stays in the artefacts, which explains most failures.
    screenshot_window(w->id, artifact_path(options_.name + "-last.png"));
    request_close(w->id);
  }
  const bool ended = w && wait_for([&] { return !program_.running(); }, deadline);
  if (!ended) program_.kill_and_reap();
  // The kept window belonged to the ended program; without this, window() would go on returning
  // it.
  window_.reset();
  return ended;
}

// Finding the port and getting an answer are timed apart, and the second gets at least 10 s: even
// engine_url(0ms) can block that long once the log names a port. The address is kept only after
// the engine has answered, so a failed call can be repeated.
std::optional<std::string> desktop_run::engine_url(std::chrono::milliseconds deadline) {
  if (engine_url_) return engine_url_;
  const auto engine_log = home_.app_dir() / "desktop-engine.log";
  std::optional<std::string> port;
  if (!wait_for([&] { return (port = listening_port(engine_log)).has_value(); }, deadline)) return std::nullopt;
  const std::string url = "http://127.0.0.1:" + *port;
  if (!wait_until_answers(url, std::max<std::chrono::milliseconds>(deadline, 10s))) return std::nullopt;
  engine_url_ = url;
  return engine_url_;
}

json::value desktop_run::engine_requests() {
  const auto url = engine_url(0ms);
  return url ? fake_engine_log(*url) : json::value::array();
}

// Searches the whole log at each poll, so a request received before this call counts too. Finding
// the engine and finding the request each get the full deadline.
bool desktop_run::wait_for_engine_request(const std::string& method, const std::string& path,
                                          std::chrono::milliseconds deadline) {
  if (!engine_url(deadline)) return false;
  return wait_for(
      [&] {
        for (const auto& r : engine_requests()) {
          if (r.value("method", "") == method && r.value("path", "") == path) return true;
        }
        return false;
      },
      deadline);
}

std::vector<json::value> desktop_run::engine_runs() const { return engine_standin_runs(engine_record_); }

}  // namespace tovane::kit
