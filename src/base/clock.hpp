#pragma once
// The one clock seam: every nominal wait of the program passes through a clock, so tests can run
// hour-long loops in milliseconds. A clock is immutable after construction and safe from any thread.

#include <chrono>

namespace tovane {

class clock {
 public:
  using duration = std::chrono::steady_clock::duration;

  // A real-time clock; speed > 1 shortens every wait by that factor (tests only).
  explicit clock(double speed = 1.0) : speed_(speed > 0 ? speed : 1.0) {}

  // The wall-clock time now.
  std::chrono::system_clock::time_point wall_now() const { return std::chrono::system_clock::now(); }
  // The monotonic time now.
  std::chrono::steady_clock::time_point now() const { return std::chrono::steady_clock::now(); }
  // How long a nominal wait really lasts on this clock.
  duration real(duration nominal) const { return std::chrono::duration_cast<duration>(nominal / speed_); }
  // The first point at or after `due` on a grid shared by every timer of the program, one nominal
  // quarter second apart: periodic timers due close together then wake the program once.
  std::chrono::steady_clock::time_point coalesced(std::chrono::steady_clock::time_point due) const;
  // Blocks the calling thread for a nominal wait; never call it on the main thread or an async worker.
  void sleep_blocking(duration nominal) const;

  double speed() const { return speed_; }

 private:
  double speed_;
};

}  // namespace tovane
