#include "host/host_info.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "app/test_app.hpp"
#include "home/temp_home.hpp"
#include "host/host_probe.hpp"
#include "net/run_sync.hpp"
#include "standin/standin.hpp"

namespace tovane {
namespace {

using namespace std::chrono_literals;

// The numbers tell their sources apart: ram is exactly 16 GiB while ramtotal would round to 15.8,
// and free is 0.25 GiB, answered as 0.3.
const std::string all_lines =
    "chip=Stand-in CPU 9000  \r\nram=17179869184\r\nramtotal=17000000000\r\nos=Microsoft Windows 11 Pro\r\n"
    "free=268435456\r\n";

// A temp home whose PATH starts with the stand-in's folder, and the answer of host_info there.
class host_info_fixture : public ::testing::Test {
 protected:
  // Takes its folder from home_, so home_ must stay declared before sb_. With SystemRoot unset the
  // bare program name is looked up on PATH.
  host_info_fixture() : sb_(home_.path("standin")) {
    home_.set_env("SystemRoot", std::nullopt);
    home_.set_env("XDG_DOCUMENTS_DIR", std::nullopt);
    home_.set_env("TOVANE_STANDIN_LOG", std::nullopt);
  }
  void install(const std::vector<std::string>& names) {
    sb_.install(names);
    home_.set_env("PATH", sb_.bin_dir().string() + ":/usr/bin:/bin");
  }
  // Blocks until the answer is there, at most 60 s. A failure becomes a "failed: ..." string, so a
  // comparison prints the error instead of dereferencing an empty result.
  json::value ask() {
    auto answer = kit::run_sync(app_.executor(), host::host_info(app_), 60s);
    if (!answer) return "failed: " + answer.error().dump();
    return *answer;
  }
  // The folder expected while XDG_DOCUMENTS_DIR is unset.
  std::string documents() const { return (home_.root() / "home" / "Documents").string(); }

  kit::temp_home home_;
  kit::standin sb_;
  kit::test_app app_;
};

TEST_F(host_info_fixture, AsksPowerShellTheQueryAndAnswersItsLines) {
  install({"powershell"});
  sb_.script("powershell", kit::standin_reply{.out = all_lines});
  // clang-format off
  const json::value expected = {{"chip", "Stand-in CPU 9000"}, {"ram_gb", 16.0}, {"free_gb", 0.3},
                                {"os", "Windows 11 Pro"},       {"documents", documents()}};
  // clang-format on
  EXPECT_EQ(ask().dump(), expected.dump());
  const auto runs = sb_.runs("powershell");
  // Stops the test here when the count is off, since runs[0] would not exist.
  ASSERT_EQ(runs.size(), 1u);
  const json::value argv = runs[0]["argv"];
  // argv[0] is the program itself and is left unchecked; the whole script must arrive as one
  // argument.
  ASSERT_EQ(argv.size(), 5u) << argv.dump();
  EXPECT_EQ(argv[1], "-NoProfile");
  EXPECT_EQ(argv[2], "-NonInteractive");
  EXPECT_EQ(argv[3], "-Command");
  EXPECT_EQ(argv[4], std::string(host::host_query_script));
}

TEST_F(host_info_fixture, FailuresOfThePowerShellRunLeaveOnlyTheDocumentsFolder) {
  struct row {
    std::string name;
    bool installed;
    kit::standin_reply reply;
  };
  // The exit code row prints complete output, so its nulls can come from the exit status alone.
  const std::vector<row> rows = {
      {"not on PATH", false, {}},
      {"exit code 1 despite full output", true, {.exit_code = 1, .out = all_lines}},
      {"white space only", true, {.out = " \r\n\t\n"}},
      {"garbage without keys", true, {.out = "Get-CimInstance : Access denied\n", .err = "error"}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    // Each row gets its own home, while app_ dates from before it. The expected documents folder
    // lies in the new home, so host_info has to read the environment at the call.
    kit::temp_home home;
    kit::standin sb(home.path("standin"));
    home.set_env("SystemRoot", std::nullopt);
    home.set_env("XDG_DOCUMENTS_DIR", std::nullopt);
    // Without an install the row relies on /usr/bin and /bin holding no powershell either.
    if (r.installed) {
      sb.install({"powershell"});
      sb.script("powershell", r.reply);
    }
    home.set_env("PATH", sb.bin_dir().string() + ":/usr/bin:/bin");
    // clang-format off
    const json::value expected = {{"chip", nullptr}, {"ram_gb", nullptr}, {"free_gb", nullptr},
                                  {"os", nullptr},   {"documents", (home.root() / "home" / "Documents").string()}};
    // clang-format on
    EXPECT_EQ(ask().dump(), expected.dump());
  }
}

// ram=0 counts as missing and sends the reader to ramtotal, where "abc" is no number; free=-5 is
// refused for its sign. None of these spoils the os line between them.
TEST_F(host_info_fixture, MissingFieldsAreNullOneByOne) {
  install({"powershell"});
  sb_.script("powershell", kit::standin_reply{.out = "chip=\nram=0\nramtotal=abc\nos=Linux\nfree=-5\n"});
  const json::value expected = {
      {"chip", nullptr}, {"ram_gb", nullptr}, {"free_gb", nullptr}, {"os", "Linux"}, {"documents", documents()}};
  EXPECT_EQ(ask().dump(), expected.dump());
}

TEST_F(host_info_fixture, SlowProbesAreWaitedForAndEachCallRunsItsOwnProbe) {
  install({"powershell"});
  // No time limit of its own: a probe that takes a while still answers its values.
  sb_.script("powershell", kit::standin_reply{.out = all_lines, .delay_ms = 700});
  // Both calls are started before either is waited for, so the two probes can overlap.
  auto first =
      boost::asio::co_spawn(app_.executor(), kit::into_optional(host::host_info(app_)), boost::asio::use_future);
  auto second =
      boost::asio::co_spawn(app_.executor(), kit::into_optional(host::host_info(app_)), boost::asio::use_future);
  ASSERT_EQ(first.wait_for(60s), std::future_status::ready);
  ASSERT_EQ(second.wait_for(60s), std::future_status::ready);
  // get() may be called once per future, so each answer is checked on one key. The first star
  // opens the optional, the second the result.
  EXPECT_EQ((**first.get())["chip"], "Stand-in CPU 9000");
  EXPECT_EQ((**second.get())["ram_gb"], 16.0);
  // Two runs prove that the second call did not reuse the first one's output.
  EXPECT_EQ(sb_.runs("powershell").size(), 2u);
}

TEST_F(host_info_fixture, SystemRootPicksTheSystem32CopyAndFallsBackToTheBareName) {
  install({"powershell"});
  sb_.script("powershell", kit::standin_reply{.out = "chip=from PATH\n"});
  // A Windows folder whose System32 copy exists: that copy runs (here a script printing its own line).
  const auto windows = home_.path("Windows");
  const auto copy = windows / "System32" / "WindowsPowerShell" / "v1.0" / "powershell.exe";
  // The same copy under a folder whose name is not valid UTF-8, which counts as no SystemRoot.
  const auto not_utf8 = home_.path("Win\xff");
  const auto copy_not_utf8 = not_utf8 / "System32" / "WindowsPowerShell" / "v1.0" / "powershell.exe";
  // Both copies are real and executable. The row with the invalid name therefore falls back
  // because of its name, not because a file is absent.
  for (const auto& path : {copy, copy_not_utf8}) {
    kit::write_text(path, "#!/bin/sh\necho 'chip=from System32'\n");
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
  }
  struct row {
    std::optional<std::string> root;
    std::string chip;
  };
  // A blank SystemRoot counts as unset, surrounding spaces are trimmed off, and a folder without
  // the System32 copy leads back to PATH.
  const std::vector<row> rows = {
      {std::nullopt, "from PATH"},
      {"   ", "from PATH"},
      {" " + windows.string() + " ", "from System32"},
      {home_.path("NoWindows").string(), "from PATH"},
      {not_utf8.string(), "from PATH"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.root.value_or("(unset)"));
    home_.set_env("SystemRoot", r.root);
    EXPECT_EQ(ask()["chip"], r.chip);
  }
}

}  // namespace
}  // namespace tovane
