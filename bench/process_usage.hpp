// What this benchmark process has used so far, from getrusage: CPU seconds and peak memory.
#pragma once

#include <sys/resource.h>

namespace tovane::bench {

// User plus system CPU seconds of this process, and of its waited-for children when asked.
inline double cpu_seconds(bool with_children = false) {
  const auto of = [](int who) {
    rusage usage{};
    ::getrusage(who, &usage);
    const auto seconds = [](const timeval& t) {
      return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
  };
  return of(RUSAGE_SELF) + (with_children ? of(RUSAGE_CHILDREN) : 0.0);
}

// The peak resident memory of this process in MiB.
inline double peak_megabytes() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

}  // namespace tovane::bench
