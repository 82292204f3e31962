#pragma once
// The program's log: single "[tovane] " lines on standard error. Safe from any thread.

#include <exception>
#include <string_view>

namespace tovane {

// Writes "[tovane] {text}\n" to standard error in one write, so lines from threads never interleave.
void log_line(std::string_view text);

// Logs "{name} round failed: {error}" for a background loop that goes on after a failed round.
void log_failed_round(std::string_view name, const std::exception& error);

// Logs "{name} stopped: {error}" for a background task that ended by an exception ("unknown error"
// for one that is no std::exception).
void log_task_stopped(std::string_view name, const std::exception_ptr& error);

}  // namespace tovane
