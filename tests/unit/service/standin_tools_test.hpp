#pragma once
// The service tests' base fixture: a temporary home with recording stand-ins of the given system
// tools first on PATH, no SystemRoot, and the stand-ins logging to their own folder.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "home/temp_home.hpp"
#include "standin/standin.hpp"

namespace tovane::service {

class standin_tools_test : public ::testing::Test {
 protected:
  explicit standin_tools_test(std::vector<std::string> tool_names) : tool_names_(std::move(tool_names)) {}

  void SetUp() override {
    tools.install(tool_names_);
    home.set_env("PATH", tools.path_with_bin());
    home.set_env("SystemRoot", std::nullopt);
    home.set_env("TOVANE_STANDIN_LOG", std::nullopt);
  }

  kit::temp_home home;
  kit::standin tools{home.path("standin")};

 private:
  std::vector<std::string> tool_names_;
};

}  // namespace tovane::service
