#pragma once
// The real program under a test's X server: started in a temp home (config.json written first when
// given, GTK's animations off), with extra PATH entries and variables, the stand-in engine beside it, its output kept in
// a log, its window found, photographed and driven with pointer and keys, and closed as a user
// closes it. Needs DISPLAY (kit::xvfb::start) and one temp_home; one run per home at a time.
// Test executables made with add_desktop_test run in a private network namespace, where the
// engine's default port 8765 and Ollama's 11434 are free: a running Ollama is then a
// kit::fake_ollama on port 11434 in the test, an installed one a kit::ollama_standins copy.

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/wait_for.hpp"
#include "home/temp_home.hpp"
#include "json/value.hpp"
#include "platform/process.hpp"
#include "xvfb/xvfb.hpp"

namespace tovane::kit {

using namespace std::chrono_literals;

// How a run starts.
struct desktop_options {
  // Written as config.json into the home's app folder before the start; unset leaves the home as it is.
  std::optional<std::string> config_json;
  // Run the copy of the program that has the stand-in engine as its bundled engine; false runs the
  // program as built, which has none.
  bool bundled_engine = true;
  // Run this program in place of the two above (a copy built with other settings).
  std::optional<std::filesystem::path> program;
  // Command-line arguments after the program's path (a deep link, a profile switch).
  std::vector<std::string> args;
  // Folders put in front of PATH (stand-in tools).
  std::vector<std::filesystem::path> path_dirs;
  // Variables set (value) or removed (nullopt) for the program.
  std::map<std::string, std::optional<std::string>> env;
  // The title of the main window.
  std::string window_title = "Tovane";
  // Names the log file in the home ("{name}.log") and prefixes artefact files.
  std::string name = "desktop";
};

// A config.json that marks setup complete for this version, with the managed engine on or off and
// the rest off (no Ollama auto-start, no update check); `extra` members are merged in.
std::string completed_setup_config(bool managed_engine, const json::value& extra = json::value::object());

class desktop_run {
 public:
  // Starts the program; throws std::runtime_error when it cannot be started.
  explicit desktop_run(const temp_home& home, desktop_options options = {});
  // Closes the program as a user would, killing it when it does not end in time.
  ~desktop_run();
  desktop_run(const desktop_run&) = delete;
  desktop_run& operator=(const desktop_run&) = delete;

  // Everything the program wrote to standard output and error so far.
  std::string output() const;
  // Whether the program still runs.
  bool running();
  // The main window, once it is visible; waits up to the deadline the first time.
  std::optional<x_window> window(std::chrono::milliseconds deadline = 120s);

  // Writes a PNG of the main window to the artefact folder as "{name}-{label}.png"; answers its path,
  // empty when no picture was taken.
  std::string screenshot(const std::string& label);
  // Takes screenshots as "{name}-{label}.png" until check(path) holds for one; a picture the same as
  // the one before is not checked again, and polls are spaced for what a screenshot costs.
  bool wait_for_picture(const std::string& label, const std::function<bool(const std::string&)>& check,
                        std::chrono::milliseconds deadline = 120s);
  // Takes screenshots until one shows more than min_colours colours (the page has painted).
  bool wait_until_painted(const std::string& label, int min_colours, std::chrono::milliseconds deadline = 120s);

  // Clicks at (x, y) from the window's top-left corner.
  bool click(int x, int y);
  // Waits until the window shows a patch of this colour ("#RRGGBB") of at least min_area pixels,
  // then clicks the centre of the largest one (a primary button); answers whether it clicked.
  bool click_colour(const std::string& colour, long min_area, std::chrono::milliseconds deadline = 120s);
  // Takes screenshots until the setup wizard's step rail marks at least `count` steps done, each
  // with a green disc of 24 px (none on the choice screen, all five on the done screen): the way a
  // test sees that a click or the run's end moved the wizard on; answers whether it did.
  bool wait_for_steps_done(int count, std::chrono::milliseconds deadline = 60s);
  // Types text into the window (focused first).
  bool type(const std::string& text);
  // Presses a key or combination in xdotool's names ("Return", "Tab", "ctrl+a").
  bool key(const std::string& keys);

  // Photographs the window as "{name}-last.png", sends it the close request and waits for the program to end; answers whether it ended
  // by itself before the deadline (it is killed otherwise). Returns at once when it already ended.
  bool close(std::chrono::milliseconds deadline = 60s);
  // Sends the program this signal unless it has ended; answers whether it was sent.
  bool send_signal(int signo);
  // The program's process id.
  int pid() const { return program_.pid(); }
  // The exit code once the program has ended.
  std::optional<int> exit_code() const { return program_.exit_code(); }

  // The bundled stand-in engine's base URL ("http://127.0.0.1:PORT"), read from the engine's log in
  // the home once its fake engine listens; nullopt when that does not happen before the deadline.
  std::optional<std::string> engine_url(std::chrono::milliseconds deadline = 120s);
  // The fake engine's request log (control requests excluded); an empty array without an engine.
  json::value engine_requests();
  // Waits until the fake engine has received a request with this method and path.
  bool wait_for_engine_request(const std::string& method, const std::string& path,
                               std::chrono::milliseconds deadline = 120s);
  // Each start of the stand-in engine so far: argv, env, cwd, pid.
  std::vector<json::value> engine_runs() const;

  const std::filesystem::path& log_file() const { return log_file_; }

 private:
  const temp_home& home_;
  desktop_options options_;
  std::filesystem::path log_file_;
  std::filesystem::path engine_record_;
  platform::child_process program_;
  std::optional<x_window> window_;
  std::optional<std::string> engine_url_;
};

// The program as built, and its copy with the stand-in engine beside it.
std::filesystem::path desktop_program(bool bundled_engine);

// The program copy whose built-in update key is the public half of a minisign pair made in the
// build tree, with the stand-in engine beside it, and that pair's files; none without minisign.
struct update_key_program {
  std::filesystem::path program;
  std::filesystem::path public_key;
  std::filesystem::path secret_key;
};
std::optional<update_key_program> update_key_copy();

}  // namespace tovane::kit
