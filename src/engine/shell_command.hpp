#pragma once
// Running a configured command line through the command interpreter.

#include <string>

#include "base/result.hpp"

namespace tovane::engine {

// Runs "cmd /C {line}" (the line passed as it is, unquoted) and waits for its end, without a
// time-out: call it on the blocking pool. Fails with the start error's text, or with the trimmed
// standard error (possibly empty) when the exit code is not 0.
result<void> run_shell_command(const std::string& line);

}  // namespace tovane::engine
