#pragma once
// A test suite whose tests share one private X server; each test skips (fails under CI) where Xvfb
// cannot start.

#include <gtest/gtest.h>

#include "common/skip_or_fail.hpp"
#include "xvfb/xvfb.hpp"

namespace tovane::kit {

// GTK connects to one display per process, so the X server lives as long as the test suite.
class xvfb_suite : public testing::Test {
 protected:
  static void SetUpTestSuite() { server_ = xvfb::start().release(); }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override {
    if (!server_) TOVANE_SKIP_OR_FAIL("no X server: Xvfb could not be started");
  }

  static inline xvfb* server_ = nullptr;
};

}  // namespace tovane::kit
