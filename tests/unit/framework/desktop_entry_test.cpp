/*
 * Checks how a program path becomes the Exec value of a desktop entry. An accepted path comes back
 * in double quotes with %u after it, and a path holding a control character comes back as an
 * error.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/gtk/desktop_entry.hpp"

namespace tovane {
namespace {

TEST(DesktopEntry, TheExecValueQuotesThePathAndRefusesControlCharacters) {
  // A percent sign doubles, so 100% becomes 100%%. A quote, dollar or backtick gets two
  // backslashes before it and a backslash becomes four.
  struct row {
    std::string program;
    std::string exec;  // empty: refused
  };
  // clang-format off
  const std::vector<row> rows = {
      {"/opt/Tovane/tovane", R"("/opt/Tovane/tovane" %u)"},
      {"/home/a b/tovane", R"("/home/a b/tovane" %u)"},
      {"/opt/100%/tovane%u", R"("/opt/100%%/tovane%%u" %u)"},
      {R"(/opt/a"b$c`d\e)", R"("/opt/a\\"b\\$c\\`d\\\\e" %u)"},
      {"/opt/a\nExec=/bin/evil", ""},
      {"/opt/a\tb", ""},
      {"/opt/a\rb", ""},
      {"/opt/a\x7f" "b", ""},
  };
  // clang-format on
  for (const auto& r : rows) {
    SCOPED_TRACE(r.program);
    auto exec = framework::gtk::desktop_exec_value(r.program);
    if (r.exec.empty()) {
      ASSERT_FALSE(exec);
      EXPECT_EQ(exec.error(), "the program path holds a control character: " + r.program);
    } else {
      ASSERT_TRUE(exec) << exec.error();
      EXPECT_EQ(*exec, r.exec);
    }
  }
}

}  // namespace
}  // namespace tovane
