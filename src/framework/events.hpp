#pragma once
// Run events of the application and events of one window.

#include <optional>

namespace tovane::framework {

enum class run_event_kind {
  ready,           // the event loop runs; the setup hook has just run
  exit_requested,  // the application is about to exit (last window closed, or exit was asked for)
  exit,            // the application exits now; the loop ends after the callbacks
};

struct run_event {
  run_event_kind kind;
  std::optional<int> exit_code;  // the requested code, when one was asked for
};

enum class window_event_kind { close_requested, destroyed, focused, unfocused, resized, moved };

class window_event {
 public:
  explicit window_event(window_event_kind kind) : kind_(kind) {}
  window_event_kind kind() const { return kind_; }
  // For close_requested: keep the window open.
  void prevent_close() { prevented_ = true; }
  bool close_prevented() const { return prevented_; }

 private:
  window_event_kind kind_;
  bool prevented_ = false;
};

}  // namespace tovane::framework
