#pragma once
// The program's log: single "[tovane] " lines on standard error. Safe from any thread.

#include <string_view>

namespace tovane {

// Writes "[tovane] {text}\n" to standard error in one write, so lines from threads never interleave.
void log_line(std::string_view text);

}  // namespace tovane
