/*
 * Builds each log line in full before writing it straight to the standard error descriptor, with
 * no stream buffer between. The two failure loggers only compose text and hand it to log_line.
 */
#include "base/log.hpp"

#include <cerrno>
#include <string>

#include <unistd.h>

namespace tovane {

void log_line(std::string_view text) {
  std::string line;
  line.reserve(text.size() + 10);
  line.append("[tovane] ").append(text).push_back('\n');
  const char* p = line.data();
  std::size_t left = line.size();
  while (left > 0) {
    const ssize_t n = ::write(STDERR_FILENO, p, left);
    if (n < 0 && errno == EINTR) continue;
    // Any other failure drops the rest of the line without telling the caller.
    if (n <= 0) return;
    p += n;
    left -= static_cast<std::size_t>(n);
  }
}

void log_failed_round(std::string_view name, const std::exception& error) {
  log_line(std::string(name) + " round failed: " + error.what());
}

// The pointer must hold an exception: rethrowing, the way to reach its text, is undefined for
// null.
void log_task_stopped(std::string_view name, const std::exception_ptr& error) {
  std::string text;
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    text = e.what();
  } catch (...) {
    text = "unknown error";
  }
  log_line(std::string(name) + " stopped: " + text);
}

}  // namespace tovane
