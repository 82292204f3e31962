#include <gtest/gtest.h>

#include "app/test_app.hpp"
#include "home/temp_home.hpp"
#include "json/writer.hpp"
#include "net/run_sync.hpp"
#include "service/server_data_dir.hpp"
#include "service/service_status.hpp"
#include "service/service_uninstall.hpp"
#include "standin_tools_test.hpp"

namespace tovane::service {
namespace {

namespace fs = std::filesystem;

std::string status_text() { return json::write_compact(service_status()); }

// Sends the folder through the JSON writer too, so characters that need escaping, such as
// backslashes, match the real answer.
std::string expected_status(bool configured, const fs::path& dir) {
  json::value dir_text = dir.string();
  return std::string("{\"configured\":") + (configured ? "true" : "false") +
         ",\"data_dir\":" + json::write_compact(dir_text) + "}";
}

TEST(ServiceStatus, AnswersWhetherTheMarkerIsThereAndCreatesNothing) {
  kit::temp_home home;
  home.set_env("TOVANE_DESKTOP_PROFILE", std::nullopt);
  const fs::path dir = home.app_dir() / "server-data";
  ASSERT_EQ(server_data_dir(), dir);
  const fs::path marker = dir / "runtime.local.yaml";

  // Must run before the rows below, while the home is still empty; otherwise the next check could
  // not tell whether the status made the folder.
  EXPECT_EQ(status_text(), expected_status(false, dir));
  EXPECT_FALSE(fs::exists(home.app_dir())) << "the status created a folder";

  // The marker counts when something exists at its path once links are followed. Its content, kind
  // and permissions play no part: an empty file, a folder and an unreadable file all give true,
  // while a link with no target gives false.
  struct row {
    std::string name;
    std::function<void()> make;
    bool configured;
  };
  // clang-format off
  const std::vector<row> rows = {
      {"folder without marker", [&] { fs::create_directories(dir); }, false},
      {"empty file", [&] { kit::write_text(marker, ""); }, true},
      {"file with text", [&] { kit::write_text(marker, "port: 8443\n"); }, true},
      {"folder of that name", [&] { fs::create_directories(marker); }, true},
      {"link to a file", [&] { kit::write_text(home.path("target"), "x"); fs::create_symlink(home.path("target"), marker); }, true},
      {"broken link", [&] { fs::create_symlink(home.path("missing"), marker); }, false},
      {"unreadable file", [&] { kit::write_text(marker, "x"); fs::permissions(marker, fs::perms::none); }, true},
  };
  // clang-format on
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    // Each row starts from nothing. Removing the folder deletes a link itself and not its target,
    // which lies outside it.
    fs::remove_all(dir);
    // The other rows put something inside the folder, and a link cannot be created without its
    // parent. The excepted row makes the folder as its own step.
    if (r.name != "folder without marker") fs::create_directories(dir);
    r.make();
    EXPECT_EQ(status_text(), expected_status(r.configured, dir));
    EXPECT_EQ(status_text(), expected_status(r.configured, dir)) << "a second call differs";
  }
}

TEST(ServiceStatus, FollowsTheProfileAndNamesPathBytesThatAreNotText) {
  kit::temp_home home;
  // Markers in the default folder and in another profile act as decoys: with "team" selected the
  // answer must still be false until that profile gets its own marker.
  kit::write_text(home.app_dir() / "server-data" / "runtime.local.yaml", "");
  kit::write_text(home.app_dir() / "profiles" / "other" / "server-data" / "runtime.local.yaml", "");
  home.set_env("TOVANE_DESKTOP_PROFILE", "team");
  const fs::path dir = home.app_dir() / "profiles" / "team" / "server-data";
  EXPECT_EQ(status_text(), expected_status(false, dir));
  kit::write_text(dir / "runtime.local.yaml", "");
  EXPECT_EQ(status_text(), expected_status(true, dir));

  // clang-format off
  const fs::path odd = home.path("bad\xff" "name");
  // The byte FF cannot occur in UTF-8, so the answer carries the replacement character U+FFFD,
  // bytes EF BF BD, in its place and keeps the text around it.
  EXPECT_EQ(status_answer(odd)["data_dir"], (home.path("bad").string() + "\xEF\xBF\xBD" "name"));
  // clang-format on
}

class ServerRemoval : public standin_tools_test {
 protected:
  ServerRemoval() : standin_tools_test({"powershell"}) {}
  kit::test_app app;
};

TEST_F(ServerRemoval, RunsTheFixedElevatedScriptAndAlwaysKeepsTheData) {
  // Pins the length as well as the text compared below: 107 characters up to the space after the
  // quoted argument list, plus 37 for the options.
  EXPECT_EQ(removal_script.size(), 144u);
  EXPECT_EQ(json::write_compact(kit::run_sync(app.executor(), service_uninstall(app))),
            R"({"data_kept":true,"steps":[{"detail":"","label":"Taak TovaneServer verwijderd","ok":true}]})");
  // Read before the later calls add runs of their own. The four arguments are the program, two
  // options and the script as a single argument; cmd's `&` runs the delete even when ending the
  // task fails.
  const auto runs = tools.runs("powershell");
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0]["argv"].size(), 4u);
  EXPECT_EQ(runs[0]["argv"][1], "-NoProfile");
  EXPECT_EQ(runs[0]["argv"][2], "-Command");
  EXPECT_EQ(
      runs[0]["argv"][3],
      "Start-Process cmd -ArgumentList '/c schtasks /End /TN TovaneServer & schtasks /Delete /TN TovaneServer /F' "
      "-Verb RunAs -WindowStyle Hidden -Wait");

  // A declined prompt: PowerShell ends with 1.
  tools.script("powershell", kit::standin_reply{1, "", "declined", 0, ""});
  EXPECT_EQ(json::write_compact(kit::run_sync(app.executor(), service_uninstall(app))),
            R"({"data_kept":true,"steps":[{"detail":"","label":"Taak TovaneServer verwijderd","ok":false}]})");
  // No PowerShell at all.
  fs::remove(tools.bin_dir() / "powershell");
  // A program that cannot be started gives the same answer as one that exits with 1, not an error
  // of the call.
  EXPECT_EQ(json::write_compact(kit::run_sync(app.executor(), service_uninstall(app))),
            R"({"data_kept":true,"steps":[{"detail":"","label":"Taak TovaneServer verwijderd","ok":false}]})");
}

}  // namespace
}  // namespace tovane::service
