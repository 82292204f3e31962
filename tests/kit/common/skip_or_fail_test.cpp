#include "common/skip_or_fail.hpp"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace tovane::kit {
namespace {

// Sets or clears CI for one scope and puts back what was there.
class ci_variable {
 public:
  explicit ci_variable(const std::optional<std::string>& value) {
    if (const char* old = std::getenv("CI")) old_ = old;
    if (value)
      ::setenv("CI", value->c_str(), 1);
    else
      ::unsetenv("CI");
  }
  ~ci_variable() {
    if (old_)
      ::setenv("CI", old_->c_str(), 1);
    else
      ::unsetenv("CI");
  }
  ci_variable(const ci_variable&) = delete;
  ci_variable& operator=(const ci_variable&) = delete;

 private:
  std::optional<std::string> old_;
};

// A test step that stops for a missing tool; `went_on` tells whether the step carried on after it.
void step_without_the_tool(bool& went_on) {
  TOVANE_SKIP_OR_FAIL("xdotool is not installed");
  went_on = true;
}

// A fixture whose SetUp stops for a missing X server, for a derived SetUp to build on.
class stopping_fixture : public testing::Test {
 public:
  void SetUp() override { TOVANE_SKIP_OR_FAIL("Xvfb could not be started"); }
  void TestBody() override {}
};

TEST(SkipOrFail, SkipsWithoutCiAndFailsNamingWhatIsMissingUnderCi) {
  struct row {
    const char* name;
    std::optional<std::string> ci;
    bool fails;
  };
  const row rows[] = {
      {"CI unset", std::nullopt, false},
      {"CI empty", "", false},
      {"CI=1", "1", true},
      {"CI=true", "true", true},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    for (const bool in_set_up : {false, true}) {
      SCOPED_TRACE(in_set_up ? "in SetUp" : "in a test body");
      testing::TestPartResultArray results;
      bool went_on = false;
      {
        ci_variable ci(r.ci);
        testing::ScopedFakeTestPartResultReporter reporter(
            testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &results);
        if (in_set_up) {
          stopping_fixture fixture;
          fixture.SetUp();
        } else {
          step_without_the_tool(went_on);
        }
      }
      EXPECT_FALSE(went_on) << "the step returns where it stops";
      ASSERT_EQ(results.size(), 1);
      const auto& result = results.GetTestPartResult(0);
      EXPECT_EQ(result.fatally_failed(), r.fails);
      EXPECT_EQ(result.skipped(), !r.fails);
      const std::string message = result.message();
      EXPECT_NE(message.find(in_set_up ? "Xvfb could not be started" : "xdotool is not installed"), std::string::npos)
          << message;
      EXPECT_EQ(message.find("CI is set") != std::string::npos, r.fails) << message;
    }
  }
}

}  // namespace
}  // namespace tovane::kit
