/*
 * Captures standard error around one logging call and compares the whole text, which fixes the
 * "[tovane] " prefix, the wording and the single closing newline.
 */
#include "base/log.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace tovane {
namespace {

TEST(Log, WritesOnePrefixedLine) {
  testing::internal::CaptureStderr();
  log_line("engine: started on http://127.0.0.1:8765");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[tovane] engine: started on http://127.0.0.1:8765\n");
}

TEST(Log, AFailedRoundNamesItsLoopAndTheError) {
  testing::internal::CaptureStderr();
  log_failed_round("update check", std::runtime_error("bad reply"));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[tovane] update check round failed: bad reply\n");
}

}  // namespace
}  // namespace tovane
