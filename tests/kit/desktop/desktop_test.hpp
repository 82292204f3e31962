// The fixture of every whole-program test: one private X server per suite, a fresh home per test,
// and a skip (a failure under CI) where there is no X server or no private network namespace for the
// fixed ports.
#pragma once

#include <gtest/gtest.h>

#include "common/private_namespace.hpp"
#include "common/skip_or_fail.hpp"
#include "home/temp_home.hpp"
#include "xvfb/xvfb_suite.hpp"

namespace tovane::kit {

// The colour ("#RRGGBB") of the app's primary buttons, for finding and clicking them on screen.
inline constexpr const char* primary_colour = "#FF5A0A";

class desktop_test : public xvfb_suite {
 protected:
  void SetUp() override {
    xvfb_suite::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    // The engine and Ollama listen on their fixed ports, which only a private namespace keeps free;
    // tests may also bind-mount over files of the machine (/etc/hosts) there.
    if (!in_private_namespace())
      TOVANE_SKIP_OR_FAIL("needs private mount and network namespaces (tests/kit/private_namespace.sh)");
  }

  kit::temp_home home_;
};

}  // namespace tovane::kit
