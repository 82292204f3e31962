#include "base/log.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tovane {
namespace {

TEST(Log, WritesOnePrefixedLine) {
  testing::internal::CaptureStderr();
  log_line("engine: started on http://127.0.0.1:8765");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[tovane] engine: started on http://127.0.0.1:8765\n");
}

}  // namespace
}  // namespace tovane
