// Detection order and the answers of ollama_status, run inside private namespaces so the fixed
// install paths can be laid out on scratch file systems.

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>

#include <gtest/gtest.h>

#include "common/skip_or_fail.hpp"
#include "home/temp_home.hpp"
#include "ollama/fake_ollama.hpp"
#include "ollama/ollama_commands.hpp"
#include "ollama/ollama_locate.hpp"
#include "ollama_test_app.hpp"

namespace tovane::test {
namespace {

namespace fs = std::filesystem;

// An executable file standing in for an installed Ollama.
void touch(const fs::path& file) {
  // The content is not run in these tests; detection just has to find the file.
  kit::write_text(file, "#!/bin/sh\n");
  fs::permissions(file, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
}

// The places a row can put an Ollama executable.
struct layout {
  // Searched before the roaming folder when both hold a copy.
  fs::path local;    // local managed folder
  fs::path roaming;  // roaming managed folder
  // Root of the temporary home, under which rows create their search path folders.
  fs::path home;
};

class OllamaDetection : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!in_private_namespace()) TOVANE_SKIP_OR_FAIL("needs the private namespace runner");
    ASSERT_TRUE(mount_scratch("/opt"));
    ASSERT_TRUE(mount_scratch("/usr/local/bin"));
  }
  // Empties the scratch folders but leaves them mounted, so the table loop below can also call it
  // between rows.
  void TearDown() override {
    for (const char* dir : {"/opt", "/usr/local/bin"}) clear_scratch(dir);
  }
};

TEST_F(OllamaDetection, SearchOrderFromManagedCopyToSearchPath) {
  struct row {
    std::string_view name;
    // Runs after the loop has set the default environment, so a row can override PATH or
    // LOCALAPPDATA.
    std::function<void(const layout&, kit::temp_home&)> arrange;
    // A function and not a plain path, because the temporary home is created later, once for each
    // row.
    std::function<std::optional<fs::path>(const layout&)> expected;
  };
  const auto none = [](const layout&) -> std::optional<fs::path> { return std::nullopt; };
  // clang-format off
  const row rows[] = {
      {"nothing anywhere", [](const layout&, kit::temp_home&) {}, none},
      {"local managed copy",
       [](const layout& l, kit::temp_home&) { touch(l.local / "bin/ollama.exe"); },
       [](const layout& l) { return std::optional(l.local / "bin/ollama.exe"); }},
      {"local and roaming copies: local wins",
       [](const layout& l, kit::temp_home&) {
         touch(l.local / "bin/ollama.exe");
         touch(l.roaming / "bin/ollama.exe");
       },
       [](const layout& l) { return std::optional(l.local / "bin/ollama.exe"); }},
      {"roaming copy only",
       [](const layout& l, kit::temp_home&) { touch(l.roaming / "bin/ollama.exe"); },
       [](const layout& l) { return std::optional(l.roaming / "bin/ollama.exe"); }},
      {"managed bin without the executable falls through to the fixed path",
       [](const layout& l, kit::temp_home&) {
         // The folder alone is not enough: without ollama.exe in it, the search moves on.
         fs::create_directories(l.local / "bin");
         touch("/usr/local/bin/ollama");
       },
       [](const layout&) { return std::optional(fs::path("/usr/local/bin/ollama")); }},
      {"first fixed path before the second",
       [](const layout&, kit::temp_home&) {
         // Both fixed places are filled, so the answer shows their order and not just that one was
         // found.
         touch("/opt/homebrew/bin/ollama");
         touch("/usr/local/bin/ollama");
       },
       [](const layout&) { return std::optional(fs::path("/opt/homebrew/bin/ollama")); }},
      {"a folder at a fixed place counts",
       [](const layout&, kit::temp_home&) { fs::create_directories("/usr/local/bin/ollama"); },
       [](const layout&) { return std::optional(fs::path("/usr/local/bin/ollama")); }},
      {"managed copy before fixed paths and the search path",
       [](const layout& l, kit::temp_home& home) {
         // Three candidates exist at once: the managed copy, a fixed path and one on PATH. The
         // managed one has to win.
         touch(l.local / "bin/ollama.exe");
         touch("/usr/local/bin/ollama");
         touch(l.home / "path1/ollama.exe");
         home.set_env("PATH", (l.home / "path1").string());
       },
       [](const layout& l) { return std::optional(l.local / "bin/ollama.exe"); }},
      {"per-user install under LOCALAPPDATA",
       [](const layout& l, kit::temp_home& home) {
         // A copy on PATH is present too, which shows that the per-user install is looked up
         // first.
         home.set_env("LOCALAPPDATA", (l.home / "lad").string());
         touch(l.home / "lad/Programs/Ollama/ollama.exe");
         touch(l.home / "path1/ollama.exe");
         home.set_env("PATH", (l.home / "path1").string());
       },
       [](const layout& l) { return std::optional(l.home / "lad/Programs/Ollama/ollama.exe"); }},
      {"LOCALAPPDATA unset: the search path",
       [](const layout& l, kit::temp_home& home) {
         // LOCALAPPDATA was already unset by the loop, so this row has just PATH to go by.
         touch(l.home / "path1/ollama.exe");
         home.set_env("PATH", (l.home / "path1").string());
       },
       [](const layout& l) { return std::optional(l.home / "path1/ollama.exe"); }},
      {"a folder named ollama.exe on the search path is skipped",
       [](const layout& l, kit::temp_home& home) {
         // On the search path a folder with the right name is passed over and the next entry is
         // tried, unlike at the fixed places, where a folder counts as installed.
         fs::create_directories(l.home / "path1/ollama.exe");
         touch(l.home / "path2/ollama.exe");
         home.set_env("PATH", (l.home / "path1").string() + ":" + (l.home / "path2").string());
       },
       [](const layout& l) { return std::optional(l.home / "path2/ollama.exe"); }},
  };
  // clang-format on
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    // The scratch folders outlive the temporary home of a row. Left uncleared, a
    // /usr/local/bin/ollama from one row would be found in the next, which may expect something
    // else.
    TearDown();
    kit::temp_home home;
    // Defaults that find nothing: no per-user folder, and a PATH entry in which no row puts a
    // file. What a row finds is then what it arranged itself.
    home.set_env("LOCALAPPDATA", std::nullopt);
    home.set_env("PATH", (home.root() / "empty").string());
    // The local folder lies under data and the roaming one under config.
    const layout l{home.root() / "data/ai.tovane.desktop/ollama", home.root() / "config/ai.tovane.desktop/ollama",
                   home.root()};
    r.arrange(l, home);

    ollama_test_app app(20.0);
    // If the app used another folder, the rows would put their files where nobody looks, so the
    // test stops here.
    ASSERT_EQ(ollama::managed_ollama_dir(app), l.local) << "XDG_DATA_HOME layout of the temp home";
    app.ollama().address = "http://127.0.0.1:9";  // nothing answers there
    const auto status = app.run(ollama::ollama_status(app));
    ASSERT_TRUE(status.has_value());
    const auto expected = r.expected(l);
    // "managed" stays false even when the managed copy is found, since it tells whether the app
    // holds a started child and not where the executable lies. "installed" is true exactly when a
    // path is expected.
    const json::value want{{"installed", expected.has_value()},
                           {"running", false},
                           {"managed", false},
                           {"supported", true},
                           {"os_version", ""},
                           {"path", expected ? json::value(expected->string()) : json::value(nullptr)}};
    // Comparing the full text also catches a key that is missing or added.
    EXPECT_EQ(status.value().dump(), want.dump());
  }
}

TEST_F(OllamaDetection, RunningIsAnyHttpAnswerToTagsWithinTwoSeconds) {
  struct row {
    std::string_view name;
    std::optional<kit::scripted_reply> tags;  // none: nothing listens
    bool running;
  };
  // A valid reply, but after 6 seconds, well past the 2-second limit, so just the lateness can
  // make the row false.
  kit::scripted_reply silent = kit::scripted_reply::text(200, "late");
  silent.delay = std::chrono::milliseconds(6000);
  kit::scripted_reply reset;
  reset.close_without_reply = true;
  // The status does not matter: 404 and 500 count as running just like 200, because something
  // answered over HTTP. A refused connection, a late reply and a closed connection do not count.
  const row rows[] = {
      {"nothing listens", std::nullopt, false},
      {"200", kit::scripted_reply::json(200, json::value{{"models", json::value::array()}}), true},
      {"404", kit::scripted_reply::text(404, "not found"), true},
      {"500", kit::scripted_reply::text(500, "boom"), true},
      {"accepts and never replies in time", silent, false},
      {"closes without a reply", reset, false},
  };
  // One home serves all rows, since they differ in the daemon and not in the files.
  kit::temp_home home;
  home.set_env("PATH", (home.root() / "empty").string());
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    ollama_test_app app;  // the real 2-second probe limit
    // Declared outside the if so that the daemon is still listening when the status is asked for
    // below.
    std::optional<kit::fake_ollama> daemon;
    if (r.tags) {
      daemon.emplace();
      daemon->answer_tags(*r.tags);
      app.ollama().address = daemon->address();
    } else {
      app.ollama().address = "http://127.0.0.1:9";
    }
    const auto status = app.run(ollama::ollama_status(app));
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(status.value()["running"], r.running);
  }
}

}  // namespace
}  // namespace tovane::test
