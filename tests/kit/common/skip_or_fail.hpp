#pragma once
// The one way a test stops for something this machine lacks (an X server, private namespaces, a
// browser, a tool): a skip on a developer's machine, a failure under CI, where a skip would let a
// broken start pass as green.

#include <gtest/gtest.h>

#include <cstdlib>

namespace tovane::kit {

// True when the environment variable CI is set and not empty. Any thread.
inline bool under_ci() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && *ci != '\0';
}

}  // namespace tovane::kit

// Ends the current test body or SetUp() (a statement, like GTEST_SKIP() and FAIL()): skipped with the
// reason, or under CI failed with it. The reason names what is missing ("xdotool is not installed",
// "needs private mount and network namespaces").
// A fixture that calls a base SetUp() using this returns when IsSkipped() || HasFatalFailure() holds.
#define TOVANE_SKIP_OR_FAIL(reason)                                   \
  do {                                                                \
    if (::tovane::kit::under_ci()) {                                  \
      FAIL() << "CI is set, so this test may not skip: " << (reason); \
    } else {                                                          \
      GTEST_SKIP() << (reason);                                       \
    }                                                                 \
  } while (false)
