// The fixture of every whole-program test: one private X server per suite, a fresh home per test,
// and a skip where there is no X server or no private network namespace for the fixed ports.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>

#include "home/temp_home.hpp"
#include "xvfb/xvfb_suite.hpp"

namespace tovane::kit {

class desktop_test : public xvfb_suite {
 protected:
  void SetUp() override {
    xvfb_suite::SetUp();
    if (IsSkipped()) return;
    // The engine and Ollama listen on their fixed ports, which only a private namespace keeps free.
    if (!std::getenv("TOVANE_PRIVATE_NAMESPACE")) GTEST_SKIP() << "needs a private network namespace";
  }

  kit::temp_home home_;
};

}  // namespace tovane::kit
