// The managed Ollama install end to end: a TLS download host on 127.0.0.1, real zip and tgz
// archives unpacked by the tar.exe stand-in (bsdtar), the stand-in Ollama serving on port 11434,
// all inside private namespaces.

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <optional>

#include <gtest/gtest.h>

#include "common/skip_or_fail.hpp"
#include "home/temp_home.hpp"
#include "net/download_host.hpp"
#include "ollama/ollama_probe.hpp"
#include "ollama/ollama_runtime.hpp"
#include "ollama/ollama_standins.hpp"
#include "ollama_install/install_commands.hpp"
#include "ollama_test_app.hpp"

namespace tovane::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Installs archives from a local TLS host through the real install coroutine and checks the
// answer, the progress events and the files left under dir_. SetUp builds the surroundings in a
// fixed order, and a test then creates an app and passes it to configure, so that the install
// accepts the host's addresses. publish packs and serves an archive and returns its address,
// digest and bytes, which install hands to the coroutine. The host, the environment and port 11434
// are shared by the rows of a table test, so a daemon that came up is stopped before the next
// install with a new app.
struct release {
  std::string url;
  std::string sha256;
  std::string bytes;
};

// Members are public: the failure table's rows arrange the host through the fixture.
class OllamaInstall : public ::testing::Test {
 public:
  void SetUp() override {
    // Comes before the mounts because mount_scratch returns false outside the namespace, and the
    // assertion would then report a failed mount instead of the absent runner.
    if (!in_private_namespace()) TOVANE_SKIP_OR_FAIL("needs the private namespace runner (port 11434, tmpfs)");
    ASSERT_TRUE(mount_scratch("/opt"));
    ASSERT_TRUE(mount_scratch("/usr/local/bin"));
    home_.emplace();
    standins_.emplace(home_->path("standins"));
    standins_->install_taskkill(home_->path("bin"));
    standins_->install_tar(home_->path("bin"));
    home_->set_env("PATH", home_->path("bin").string() + ":/usr/bin:/bin");
    home_->set_env("LOCALAPPDATA", std::nullopt);
    home_->set_env("SystemRoot", std::nullopt);
    // The host has to exist before the next line can ask it for its CA file, which the TLS client
    // needs in order to accept the local certificate.
    host_.emplace(home_->path("host"));
    home_->set_env("SSL_CERT_FILE", host_->ca_file().string());
    dir_ = home_->path("data/ai.tovane.desktop/ollama");
  }

  void configure(ollama_test_app& app) {
    app.install().sources.release_prefix = host_->origin() + "/ollama/ollama/releases/";
    // The bare origin, wider than the release prefix: the last test installs from
    // /ollama-latest.zip, which lies outside the releases path.
    app.install().sources.site_prefix = host_->origin() + "/";
  }

  // Builds an archive holding the stand-in Ollama and serves it under the release path.
  release publish(const std::string& version, const std::string& suffix, const kit::ollama_script& script) {
    const fs::path folder = home_->path("pkg-" + version + suffix);
    // Table rows publish the same version and suffix again, so files from the previous row must
    // not end up in the new archive.
    fs::remove_all(folder);
    standins_->install_ollama(folder / "ollama.exe", script);
    const fs::path archive = home_->path("ollama-" + version + suffix);
    kit::make_archive(folder, archive);
    return publish_file(archive, "/ollama/ollama/releases/download/v" + version + "/ollama-windows-amd64" + suffix);
  }

  release publish_file(const fs::path& archive, const std::string& path) {
    // The digest and the bytes come from the same file. The bytes are kept so that a test can
    // serve them again at the same path, cut short, stalled or slowed down.
    release r{host_->url(path), kit::sha256_of(archive), kit::read_text(archive)};
    host_->serve(path, r.bytes);
    return r;
  }

  // A working copy that a failed install must leave alone.
  void place_working_copy() {
    kit::write_text(dir_ / "bin/ollama.exe", "working copy");
    // 0.5.0 differs from each version the tests publish, so an overwritten record shows up.
    kit::write_text(dir_ / "version.txt", "0.5.0");
  }
  void expect_working_copy_untouched() {
    EXPECT_EQ(kit::read_text(dir_ / "bin/ollama.exe"), "working copy");
    EXPECT_EQ(kit::read_text(dir_ / "version.txt"), "0.5.0");
    // No staging and no bin.old means the failure also cleaned up after itself, besides leaving
    // the old files in place.
    EXPECT_FALSE(fs::exists(dir_ / "staging"));
    EXPECT_FALSE(fs::exists(dir_ / "bin.old"));
  }

  framework::command_result install(ollama_test_app& app, const release& r) {
    // Blocks the calling thread until the coroutine ends, so two overlapping installs need a
    // second thread.
    return app.run(ollama_install::ollama_install_managed(app, r.url, r.sha256));
  }

  static json::value error_object(std::string_view kind, const std::string& detail) {
    return json::value{{"detail", detail}, {"kind", kind}};
  }

  std::optional<kit::temp_home> home_;
  std::optional<kit::ollama_standins> standins_;
  std::optional<kit::download_host> host_;
  fs::path dir_;
};

TEST_F(OllamaInstall, InstallsVerifiesSwapsRecordsAndStartsThenUpdates) {
  ollama_test_app app(2.0);
  configure(app);
  const auto first = publish("0.6.0", ".zip", {.version = "0.6.0"});
  // The address the page names reaches the archive through two redirects.
  host_->redirect("/ollama/ollama/releases/download/v0.6.0/hop1.zip", "/hop2");
  // Cutting off the origin leaves the path of the published archive as the second target. /hop2
  // itself lies outside the release prefix, and the install must still succeed.
  host_->redirect("/hop2", first.url.substr(host_->origin().size()));
  const release via_redirects{host_->url("/ollama/ollama/releases/download/v0.6.0/hop1.zip"), first.sha256,
                              first.bytes};

  const auto installed = install(app, via_redirects);
  ASSERT_TRUE(installed.has_value()) << installed.error().dump();
  EXPECT_TRUE(installed.value().is_null());

  // The events in order: download start, download progress up to 100.0 with size texts, then the
  // fixed steps with the live folder's path.
  const auto lines = app.progress_lines();
  // One start line and six fixed lines at the end leave at least two download lines, so progress
  // was reported before 100 percent as well.
  ASSERT_GE(lines.size(), 9u);
  EXPECT_EQ(lines.front(), "download 0.0 start");
  // The text counts in units of 1,000,000 bytes, rounded to the nearest: 2,600,000 bytes would
  // read "3 MB / 3 MB".
  const std::size_t size_mb = static_cast<std::size_t>(std::llround(first.bytes.size() / 1e6));
  const std::string full = std::to_string(size_mb) + " MB / " + std::to_string(size_mb) + " MB";
  EXPECT_EQ(lines[lines.size() - 7], "download 100.0 " + full);
  const std::vector<std::string> tail(lines.end() - 6, lines.end());
  const std::vector<std::string> expected_tail{
      "verify 0.0 sha256", "verify 100.0 ok",        "extract 0.0 " + (dir_ / "bin").string(),
      "extract 100.0 ok",  "start 0.0 ollama serve", "start 100.0 ready"};
  EXPECT_EQ(tail, expected_tail);
  const auto events = app.progress();
  double last_percent = -1;
  // Leaves out the start event at index 0 and the six fixed events at the end; with nine events it
  // visits indexes 1 and 2. Starting last_percent at -1 lets a first value of 0 pass.
  for (std::size_t i = 1; i + 6 < events.size(); ++i) {
    EXPECT_EQ(events[i]["phase"], "download");
    EXPECT_GT(events[i]["percent"].get<double>(), last_percent) << "one event per whole percent, rising";
    last_percent = events[i]["percent"].get<double>();
  }
  // Whole percents from 0 to 100 give at most 101 events; the start event and the six fixed ones
  // add 7, so 108 is the ceiling.
  EXPECT_LE(events.size(), 101u + 7u);
  // The fifth event from the end is "verify 100.0 ok"; progress_text must produce the same JSON
  // text as the emitted payload.
  EXPECT_EQ(ollama_install::progress_text("verify", 100.0f, "ok"), events[events.size() - 5].dump());

  EXPECT_EQ(kit::read_text(dir_ / "version.txt"), "0.6.0");
  EXPECT_TRUE(fs::exists(dir_ / "bin/ollama.exe"));
  EXPECT_FALSE(fs::exists(dir_ / "staging"));
  EXPECT_FALSE(fs::exists(dir_ / "bin.old"));
  const auto archive = (dir_ / "staging/download.zip").string();
  // The listing has to come before the unpacking, since entries can only be refused in time if
  // their names are known before anything is written. Comparing the whole list also rules out a
  // further run.
  const std::vector<std::vector<std::string>> tar_runs{{"-tf", archive},
                                                       {"-xf", archive, "-C", (dir_ / "staging/bin").string()}};
  EXPECT_EQ(standins_->tar_runs(), tar_runs);
  EXPECT_EQ(app.run(ollama::running_ollama_version(app)), "0.6.0");
  int first_pid = 0;
  {
    // The inner scope gives up the lock on the child before the next install, which has to stop
    // that child. Only the pid is kept for the check afterwards.
    const auto child = app.ollama().child.lock();
    ASSERT_TRUE(child->has_value());
    first_pid = (*child)->pid();
  }

  // An update: the running child from "bin" is stopped before "bin" moves aside.
  const auto second = publish("0.7.0", ".tgz", {.version = "0.7.0"});
  const auto updated = install(app, second);
  ASSERT_TRUE(updated.has_value()) << updated.error().dump();
  // Signal 0 delivers nothing and only asks whether the pid exists. A zombie still counts as
  // existing, so a nonzero result means the old process was also reaped.
  EXPECT_NE(::kill(first_pid, 0), 0) << "the previous daemon has ended";
  EXPECT_EQ(kit::read_text(dir_ / "version.txt"), "0.7.0");
  EXPECT_FALSE(fs::exists(dir_ / "bin.old"));
  EXPECT_FALSE(fs::exists(dir_ / "staging"));
  EXPECT_EQ(app.run(ollama::running_ollama_version(app)), "0.7.0");
  // The last run is the unpacking one and its second argument is the archive, so the download's
  // file name follows the suffix of the address.
  EXPECT_EQ(standins_->tar_runs().back()[1], (dir_ / "staging/download.tgz").string());
  ollama::stop_started_ollama(app);
}

TEST_F(OllamaInstall, FailuresAnswerTheirErrorObjectAndLeaveTheWorkingCopy) {
  // A row sets either expected, for a comparison of the whole error object, or kind and
  // detail_part, where the rest of the detail is not fixed by the test.
  struct row {
    std::string_view name;
    std::function<release(OllamaInstall&)> arrange;
    std::function<json::value(const release&)> expected;  // the whole error object, or
    std::string_view kind;                                // its kind and a part of its detail
    std::string_view detail_part;
  };
  // Gives the same path that publish uses for 0.6.0, so a row can publish a good archive and then
  // replace the answer at that address.
  const auto releases_path = [](std::string_view file) {
    return "/ollama/ollama/releases/download/v0.6.0/" + std::string(file);
  };
  // clang-format off
  const row rows[] = {
      {"checksum mismatch",
       [](OllamaInstall& t) {
         auto r = t.publish("0.6.0", ".zip", {});
         // Only the digest is changed after publishing, so the download completes and the
         // comparison is the step that fails. The expected text holds the digest of the bytes
         // served.
         r.sha256 = std::string(64, '0');
         return r;
       },
       [](const release& r) { return error_object("verify", "checksum mismatch: got " + kit::sha256_of_text(r.bytes)); }},
      {"download cut off midway",
       [&](OllamaInstall& t) {
         auto r = t.publish("0.6.0", ".zip", {});
         t.host_->serve_cut(releases_path("ollama-windows-amd64.zip"), r.bytes, r.bytes.size() / 2);
         return r;
       },
       nullptr, "net", "stream interrupted: "},
      {"download stalls past the read limit",
       [&](OllamaInstall& t) {
         auto r = t.publish("0.6.0", ".zip", {});
         t.host_->serve_stalled(releases_path("ollama-windows-amd64.zip"), r.bytes, 4096);
         return r;
       },
       nullptr, "net", "stream interrupted: "},
      {"not found",
       [&](OllamaInstall& t) {
         t.host_->serve_status(releases_path("missing.zip"), 404);
         return release{t.host_->url(releases_path("missing.zip")), std::string(64, '0'), ""};
       },
       [](const release& r) { return error_object("net", r.url + ": HTTP 404 Not Found"); }},
      {"more than ten redirects",
       [&](OllamaInstall& t) {
         // Runs from loop0 to loop1 up to loop10 to loop11, which makes eleven redirects, one more
         // than the ten the row allows.
         for (int i = 0; i < 11; ++i)
           t.host_->redirect(releases_path("loop" + std::to_string(i)), releases_path("loop" + std::to_string(i + 1)));
         return release{t.host_->url(releases_path("loop0")), std::string(64, '0'), ""};
       },
       nullptr, "net", ""},
      {"address outside the release prefix",
       [&](OllamaInstall& t) {
         // As text this address begins with the release prefix, but its two ".." segments resolve
         // to /ollama/elsewhere/x.zip, so a plain prefix comparison would let it through.
         return release{t.host_->url("/ollama/ollama/releases/../../elsewhere/x.zip"), std::string(64, '0'), ""};
       },
       [](const release& r) { return error_object("perm", "url not allowed: " + r.url); }},
      {"plain http",
       [](OllamaInstall&) {
         // The expected kind is "perm" and not "net": the address has to be refused before a
         // connection is tried.
         return release{"http://127.0.0.1:1/ollama/ollama/releases/download/v1/x.zip", std::string(64, '0'), ""};
       },
       [](const release& r) { return error_object("perm", "url not allowed: " + r.url); }},
      {"not an archive",
       [&](OllamaInstall& t) {
         kit::write_text(t.home_->path("junk.zip"), "this is not an archive");
         // publish_file computes the digest of the junk itself, so the checksum step passes and
         // the error comes from tar.
         return t.publish_file(t.home_->path("junk.zip"), releases_path("junk.zip"));
       },
       nullptr, "perm", "Unrecognized archive format"},
      {"entry that climbs out of the target",
       [&](OllamaInstall& t) {
         kit::write_text(t.home_->path("payload"), "x");
         kit::make_archive_from_spec("#mtree\n../escaped type=file mode=0644 contents=" + t.home_->path("payload").string() + "\n",
                                     t.home_->path("climb.tgz"));
         return t.publish_file(t.home_->path("climb.tgz"), releases_path("climb.tgz"));
       },
       [](const release&) { return error_object("perm", "archive entry leaves the target folder: ../escaped"); }},
      {"link that points out of the target",
       [&](OllamaInstall& t) {
         // The entry bears the name of the real program and only its link target points outside;
         // the error names the entry, not the target.
         kit::make_archive_from_spec("#mtree\nollama.exe type=link link=/etc/passwd\n", t.home_->path("link.tgz"));
         return t.publish_file(t.home_->path("link.tgz"), releases_path("link.tgz"));
       },
       [](const release&) { return error_object("perm", "archive entry leaves the target folder: ollama.exe"); }},
  };
  // clang-format on
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    // The home and the host are shared by the rows, so each one starts from an empty folder and a
    // fresh working copy.
    fs::remove_all(dir_);
    place_working_copy();
    ollama_test_app app(60.0);  // the 60-second read limit lasts one second
    configure(app);
    const release target = r.arrange(*this);
    const auto answer = install(app, target);
    ASSERT_FALSE(answer.has_value());
    // A std::function made from nullptr is empty and tests false, which sends those rows to the
    // partial match.
    if (r.expected) {
      EXPECT_EQ(answer.error(), r.expected(target));
    } else {
      EXPECT_EQ(answer.error()["kind"], r.kind) << answer.error().dump();
      const std::string detail = answer.error()["detail"].get<std::string>();
      EXPECT_NE(detail.find(r.detail_part), std::string::npos) << detail;
      // An empty detail_part is found in any text, so this case asks for more: the detail must
      // begin with the address followed by ": ", the two characters added to the length.
      if (r.kind == "net" && r.detail_part.empty()) {
        EXPECT_EQ(detail.substr(0, target.url.size() + 2), target.url + ": ");
      }
    }
    expect_working_copy_untouched();
    EXPECT_FALSE(fs::exists(dir_ / "escaped")) << "nothing was written outside the unpack folder";
    // Compares the phase at the head of the line, so "download 0.0 start" does not count; what is
    // ruled out is an attempt to start the daemon.
    for (const auto& line : app.progress_lines()) EXPECT_NE(line.substr(0, 5), "start");
  }
}

TEST_F(OllamaInstall, CancelInEachPhaseStopsBeforeExtractionAndNeverRemovesTheWorkingCopy) {
  struct row {
    std::string_view name;
    std::string_view phase;
    std::string_view detail;  // empty: any download progress after the start
    bool stops;
  };
  const row rows[] = {
      {"while the archive arrives", "download", "", true},
      {"while the checksum runs", "verify", "sha256", true},
      {"after the checksum matched", "verify", "ok", true},
      {"once unpacking began", "extract", "", false},
      {"while the daemon starts", "start", "ollama serve", false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    fs::remove_all(dir_);
    place_working_copy();
    ollama_test_app app(2.0);
    configure(app);
    const auto target = publish("0.6.0", ".zip", {.version = "0.6.0"});
    bool cancelled = false;
    // The hook runs inside the emission, on the emitting thread, so the cancel is in place before
    // the install goes on from that event.
    app.on_progress([&](const json::value& event) {
      if (cancelled || event["phase"] != r.phase) return;
      if (r.phase == "download" && event["detail"] == "start") return;
      // The extract row takes the first event of its phase, because that event's detail is a
      // folder path known only at run time; verify and start events are told apart by their
      // detail.
      if (r.phase != "download" && r.phase != "extract" && event["detail"] != r.detail) return;
      cancelled = true;
      EXPECT_TRUE(ollama_install::ollama_install_cancel(app).value().is_null());
    });
    const auto answer = install(app, target);
    // Without this, a row whose event never came would pass as an ordinary install.
    ASSERT_TRUE(cancelled);
    // Unpacking is the dividing line: a cancel up to "verify ok" ends the install, while a later
    // one lets it run to completion.
    if (r.stops) {
      ASSERT_FALSE(answer.has_value());
      EXPECT_EQ(answer.error(), error_object("perm", "cancelled"));
      expect_working_copy_untouched();
    } else {
      ASSERT_TRUE(answer.has_value()) << answer.error().dump();
      EXPECT_EQ(kit::read_text(dir_ / "version.txt"), "0.6.0");
      EXPECT_TRUE(fs::exists(dir_ / "bin/ollama.exe"));
      EXPECT_FALSE(fs::exists(dir_ / "staging"));
      EXPECT_TRUE(app.install().cancel.load()) << "a late cancel stays set";
    }
    // Frees port 11434 for the next row, which creates its own app.
    ollama::stop_started_ollama(app);
  }
}

TEST_F(OllamaInstall, CancelOutsideAnInstallClearsStagingAndDoesNotReachTheNextInstall) {
  ollama_test_app app(2.0);
  configure(app);
  kit::write_text(dir_ / "staging/download.zip", "left over");
  EXPECT_TRUE(ollama_install::ollama_install_cancel(app).value().is_null());
  EXPECT_FALSE(fs::exists(dir_ / "staging"));
  EXPECT_TRUE(app.install().cancel.load());

  // A refused address leaves the flag as it was; an accepted one clears it.
  const auto refused = app.run(ollama_install::ollama_install_managed(app, "https://example.invalid/x.zip", ""));
  EXPECT_EQ(refused.error()["kind"], "perm");
  EXPECT_TRUE(app.install().cancel.load());
  // The flag is still set here, so an install that did not clear it would answer "cancelled".
  const auto installed = install(app, publish("0.6.0", ".zip", {}));
  EXPECT_TRUE(installed.has_value()) << installed.error().dump();
  ollama::stop_started_ollama(app);
}

TEST_F(OllamaInstall, FullDiskIsKindSpaceAndKeepsTheWorkingCopy) {
  // A 1 MiB file system for the app's local data: the archive does not fit.
  ASSERT_TRUE(mount_scratch(home_->path("data"), "1m"));
  // Placed after the mount, which would otherwise hide these files.
  place_working_copy();
  ollama_test_app app(10.0);
  configure(app);
  const auto target = publish("0.6.0", ".zip", {});
  // Guards the premise: an archive of 1,048,576 bytes or less might fit, and the test would show
  // nothing. The archive itself is built outside the small file system.
  ASSERT_GT(target.bytes.size(), 1u << 20);
  const auto answer = install(app, target);
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error(), error_object("space", "No space left on device (os error 28)"));
  expect_working_copy_untouched();
}

TEST_F(OllamaInstall, SecondInstallWhileOneRunsIsRefused) {
  ollama_test_app app(2.0);
  configure(app);
  const auto target = publish("0.6.0", ".zip", {});
  const std::string path = target.url.substr(host_->origin().size());
  // Replaces the quick answer at the same path, so the first download is still under way when the
  // second install is tried.
  host_->serve_slowly(path, target.bytes, 20, 50ms);
  // launch::async gives the blocking install its own thread at once; a deferred task would not
  // begin until get() and the wait below would time out.
  auto first = std::async(std::launch::async, [&] { return install(app, target); });
  // Once the host has seen a request, the first install is known to be running; without this wait
  // either call could be the one refused.
  ASSERT_TRUE(host_->server().wait_for_requests(1, 10s));
  const auto second = install(app, target);
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error(), error_object("perm", "another Ollama install is already running"));
  const auto finished = first.get();
  EXPECT_TRUE(finished.has_value()) << finished.error().dump();
  EXPECT_TRUE(fs::exists(dir_ / "bin/ollama.exe"));
  ollama::stop_started_ollama(app);
}

TEST_F(OllamaInstall, DaemonThatDoesNotComeUpFailsAfterTheSwapKeepingTheNewCopy) {
  place_working_copy();
  ollama_test_app app(50.0);
  configure(app);
  const auto answer = install(app, publish("0.6.0", ".tgz", {.mode = "exit"}));
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error(), error_object("perm", "ollama serve started but daemon did not answer in time"));
  const auto lines = app.progress_lines();
  // The last line is the start of the daemon with no "ready" after it, so the failure falls after
  // unpacking and the swap.
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[lines.size() - 2], "extract 100.0 ok");
  EXPECT_EQ(lines.back(), "start 0.0 ollama serve");
  // The new version stays recorded although the daemon failed, so the record agrees with the copy
  // now in bin.
  EXPECT_EQ(kit::read_text(dir_ / "version.txt"), "0.6.0");
  EXPECT_NE(kit::read_text(dir_ / "bin/ollama.exe"), "working copy");
}

TEST_F(OllamaInstall, AddressWithoutVersionLeavesTheRecord) {
  place_working_copy();
  ollama_test_app app(2.0);
  configure(app);
  const auto versioned = publish("0.6.0", ".zip", {});
  host_->serve("/ollama-latest.zip", versioned.bytes);
  const auto installed =
      app.run(ollama_install::ollama_install_managed(app, host_->url("/ollama-latest.zip"), versioned.sha256));
  ASSERT_TRUE(installed.has_value()) << installed.error().dump();
  // The address holds no version to record, so the old number stays even though the program itself
  // was replaced.
  EXPECT_EQ(kit::read_text(dir_ / "version.txt"), "0.5.0");
  EXPECT_NE(kit::read_text(dir_ / "bin/ollama.exe"), "working copy");
  ollama::stop_started_ollama(app);
}

}  // namespace
}  // namespace tovane::test
