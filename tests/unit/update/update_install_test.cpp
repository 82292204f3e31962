/*
 * Runs the update installation against local HTTPS hosts, from manifest and download through
 * signature check and file writing to the hand-off, and checks the answer, the page's events, the
 * opened URIs and what is left on disk. The fixture points the trust store and TMPDIR at its own
 * folders, so leftover files can be seen. Tests either call the wizard's install_update command or
 * run update::install_update with a hand-off of their own, usually one that fails with "stop here"
 * to end the run at that point. Routes and environment are set before the shell is built, and
 * listen comes before the install wherever events are compared.
 */
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <sys/stat.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/wait_for.hpp"
#include "config/config_file.hpp"
#include "home/temp_home.hpp"
#include "net/run_sync.hpp"
#include "net/download_host.hpp"
#include "ollama/ollama_standins.hpp"
#include "update/update_install.hpp"
#include "update_shell.hpp"

namespace tovane {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

const std::string wizard = framework::app_url("setup/index.html#update");

// A temp home trusting the update host; the package is announced as 2.2.0 at /p.exe.
struct install_fixture {
  kit::temp_home home;
  kit::update_host host{home.path("host")};
  // Built from home, so it has to be declared after it.
  fs::path temp = home.path("tmp");
  // A second host that a redirect points at.
  std::unique_ptr<kit::update_host> other;

  install_fixture() {
    home.set_env("SSL_CERT_FILE", host.ca_file().string());
    // The folder has to exist before TMPDIR names it, and also for temp_is_empty, since
    // fs::is_empty throws on a missing path.
    fs::create_directories(temp);
    home.set_env("TMPDIR", temp.string());
  }
  // Takes the signature as given, without checking it against any package, so that a test can
  // announce one made with another key or one that cannot be read.
  void announce(const std::string& signature, const std::string& path = "/p.exe") {
    host.serve_json("/desktop/latest.json", kit::update_host::manifest("2.2.0", host.url(path), signature, true));
  }
  // Announces the package signed by the host's key and serves it in the given chunks.
  void offer(const std::string& package, const std::vector<std::size_t>& chunks, bool legacy = false) {
    announce(host.sign(package, legacy));
    host.serve_package_in_chunks("/p.exe", package, chunks, 50ms);
  }
  // The update events the wizard page received, as "progress {…}" and "phase …" lines.
  static std::vector<std::string> update_events(test::update_shell& shell) {
    std::vector<std::string> out;
    const auto main = shell.backend().record("main");
    // Without a record for the main window the result is an empty list, the same as when no update
    // event came.
    if (!main) return out;
    for (const auto& e : main->events) {
      // Both kinds go into one list in the order they were recorded, so a test can see that
      // "installing" came after the last progress event. The progress payload is dumped as JSON;
      // the phase payload is a plain string.
      if (e["event"] == "tovane://update-progress") out.push_back("progress " + e["payload"].dump());
      if (e["event"] == "tovane://update-phase") out.push_back("phase " + e["payload"].get<std::string>());
    }
    return out;
  }
  bool temp_is_empty() const { return fs::is_empty(temp); }
};

// Subscribes the wizard page to both update events and waits for each subscription to be
// confirmed, so an install started afterwards cannot run ahead of it. The wizard has to be open
// already.
void listen(test::update_shell& shell) {
  for (const std::string event : {"tovane://update-progress", "tovane://update-phase"}) {
    auto f = shell.backend().invoke("main", wizard, "plugin:event|listen", {{"event", event}});
    ASSERT_EQ(f.wait_for(10s), std::future_status::ready);
    ASSERT_TRUE(f.get().ok);
  }
}

// The size is the total length with the two leading letters included: 2500 gives MZ and 2498 fill
// characters. It must be at least 2, since the unsigned subtraction would wrap below that.
std::string package_of(std::size_t size, char fill = 'x') { return "MZ" + std::string(size - 2, fill); }

TEST(InstallUpdate, ThreeChunksGiveThreeProgressEventsThenInstallingAndTheInstallerOpensThenTheAppEnds) {
  install_fixture f;
  const std::string package = package_of(2500);
  f.offer(package, {1000, 1000, 500});
  test::update_shell shell(f.host);
  shell.open_wizard();
  listen(shell);
  std::vector<std::string> order;
  // The callback need not run on the test's thread, so the list it writes is locked.
  std::mutex order_mutex;
  // The callback stands for stopping the child processes. It notes how many URIs were open at that
  // moment, so the expected 0 proves that stopping comes before opening, and the single entry that
  // it happened once.
  auto handoff = update::open_with_desktop([&](framework::application&) {
    std::lock_guard lock(order_mutex);
    order.push_back("children stopped, opened " + std::to_string(shell.backend().opened_uris().size()));
  });
  auto& app = shell.app();
  // Detached, because a successful install ends the program and there is no answer to wait for;
  // the test watches for the shell's end instead.
  boost::asio::co_spawn(app.executor(), update::install_update(app, handoff), boost::asio::detached);
  ASSERT_TRUE(kit::wait_for([&] { return shell.ended(); }, 60s));
  EXPECT_EQ(shell.exit_code(), 0);
  EXPECT_EQ(order, std::vector<std::string>{"children stopped, opened 0"});
  const auto opened = shell.backend().opened_uris();
  ASSERT_EQ(opened.size(), 1u);
  ASSERT_TRUE(opened[0].starts_with("file://"));
  const fs::path file = opened[0].substr(7);
  EXPECT_EQ(file.filename(), "installer.exe");
  // The installer lies exactly one level down, in a folder of its own inside TMPDIR. The next
  // checks want that folder open to its owner only (0700) and the file readable and writable by
  // its owner only (0600).
  EXPECT_EQ(file.parent_path().parent_path(), f.temp);
  EXPECT_EQ(kit::read_text(file), package) << "the installer gets the signed bytes";
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(fs::status(file.parent_path()).permissions() & fs::perms::all, fs::perms::owner_all);
  // The received value is a running sum (1000, 2000, 2500), not the size of each chunk. The total
  // is null because the chunked reply declares no length.
  const std::vector<std::string> expected = {R"(progress {"received":1000,"total":null})",
                                             R"(progress {"received":2000,"total":null})",
                                             R"(progress {"received":2500,"total":null})", "phase installing"};
  EXPECT_EQ(install_fixture::update_events(shell), expected);
  const auto requests = f.host.server().requests_to("/p.exe");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].header("accept"), "application/octet-stream");
  EXPECT_EQ(requests[0].header("user-agent"), "tovane-updater/2.1.15");
}

// The hand-off ends the program; the install task may never resume after it (the program's
// teardown destroys it first), and the installer it handed over must stay for the installer.
TEST(InstallUpdate, AnInstallerHandedOverStaysWhenTheInstallTaskNeverResumes) {
  install_fixture f;
  const std::string package = package_of(2500);
  f.offer(package, {package.size()});
  test::update_shell shell(f.host);
  fs::path handed;
  // The install task gets a context apart from the shell's, held by pointer so that the test can
  // destroy it while the shell is still alive.
  auto task_context = std::make_unique<boost::asio::io_context>();
  auto seam = [&](framework::application&, const fs::path& installer) -> tovane::result<update::handoff_outcome> {
    handed = installer;
    // As the program's end does: nothing runs on the task's context after the hand-off.
    task_context->stop();
    // This outcome tells the install that the file now belongs to the installer, so the task must
    // give up its claim before it is suspended or destroyed.
    return update::handoff_outcome::app_ending;
  };
  boost::asio::co_spawn(*task_context, update::install_update(shell.app(), seam), boost::asio::detached);
  std::thread runner([&] { task_context->run(); });
  // Returns once run() ends, either through the stop in the hand-off or because the task finished
  // early. In the second case the path stays empty and the next line reports it.
  runner.join();
  ASSERT_FALSE(handed.empty()) << "the hand-off was not reached";
  // The main thread hands the task's next step to its stopped context after the hand-off returns;
  // anything posted to the main thread now runs after that, so the context may then go.
  std::promise<void> main_thread_past_hand_off;
  shell.app().post_main([&] { main_thread_past_hand_off.set_value(); });
  ASSERT_EQ(main_thread_past_hand_off.get_future().wait_for(30s), std::future_status::ready);
  // Destroys the suspended coroutine together with its locals, which is when a clean-up still tied
  // to the file would delete it. The read below shows that the file outlived this.
  task_context.reset();
  EXPECT_EQ(kit::read_text(handed), package);
}

TEST(InstallUpdate, MinisignPackagesInBothFormsAndAnInstallerDatabaseReachTheHandOff) {
  struct row {
    std::string name;
    std::string package;
    bool legacy;
    // The expected name follows the content and not the URL: each row is served at /p.exe, yet the
    // database package has to arrive as installer.msi.
    std::string file;
  };
  const std::vector<row> rows = {
      {"prehashed executable", package_of(4000), false, "installer.exe"},
      {"legacy executable", package_of(4000), true, "installer.exe"},
      {"installer database", std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + std::string(100, 'm'), false,
       "installer.msi"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    install_fixture f;
    f.offer(r.package, {r.package.size()}, r.legacy);
    test::update_shell shell(f.host);
    // Carries the result from the hand-off to the test thread. A promise can be set only once, so
    // a second hand-off would throw.
    std::promise<std::string> seen;
    auto seam = [&](framework::application&, const fs::path& installer) -> tovane::result<update::handoff_outcome> {
      // The content is read here because the file is removed as soon as the hand-off fails.
      seen.set_value(installer.filename().string() + " " + kit::read_text(installer));
      return tovane::fail("stop here");
    };
    const auto answer = kit::run_sync(shell.app().executor(), update::install_update(shell.app(), seam), 60s);
    // The text the hand-off fails with comes back unchanged as the command's error.
    EXPECT_EQ(answer.dump(), R"({"error":"stop here","ok":false})");
    EXPECT_EQ(seen.get_future().get(), r.file + " " + r.package);
    EXPECT_TRUE(f.temp_is_empty()) << "a refused hand-off removes the file";
  }
}

// A zip package is unpacked by the system's tar tool (here its stand-in) in the private folder;
// its single top-level installer is handed over, and a zip without exactly one, or with an entry
// leaving the folder, fails with nothing left behind.
TEST(InstallUpdate, AZipPackageHandsOverItsSingleTopLevelInstaller) {
  struct row {
    std::string name;
    // Entries of the zip as an mtree description (names relative to the files folder).
    std::vector<std::pair<std::string, std::string>> files;
    std::string handed_over;  // "name content", or empty when the install fails
    // Rows that reach the hand-off carry its own "stop here"; the others carry the text of the
    // archive check. An installer in a subfolder does not count, and neither does one of a pair.
    std::string error;
  };
  const std::string exe = package_of(300, 'e');
  const std::string msi = std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + "msi";
  // clang-format off
  const std::vector<row> rows = {
      {"one executable beside notes", {{"Tovane_2.2.0_x64-setup.exe", exe}, {"README.txt", "notes"}},
       "installer.exe " + exe, "stop here"},
      {"one installer database, upper-case extension", {{"Tovane.MSI", msi}}, "installer.msi " + msi, "stop here"},
      {"two executables", {{"a.exe", exe}, {"b.exe", exe}}, "", "the update archive holds no single installer"},
      {"only in a subfolder", {{"sub/setup.exe", exe}}, "", "the update archive holds no single installer"},
      {"no installer", {{"README.txt", "notes"}}, "", "the update archive holds no single installer"},
  };
  // clang-format on
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    install_fixture f;
    kit::ollama_standins standins(f.home.path("standins"));
    standins.install_tar(f.home.path("bin"));
    f.home.set_env("PATH", f.home.path("bin").string() + ":" + std::getenv("PATH"));
    const fs::path files = f.home.path("zip-files");
    for (const auto& [name, content] : r.files) kit::write_text(files / name, content);
    kit::make_archive(files, f.home.path("package.zip"));
    // The finished archive is read back as bytes because the signature is made over the zip
    // itself, not over the installer inside it.
    const std::string zip = kit::read_text(f.home.path("package.zip"));
    f.offer(zip, {zip.size()});
    test::update_shell shell(f.host);
    std::string seen;
    auto seam = [&](framework::application&, const fs::path& installer) -> tovane::result<update::handoff_outcome> {
      seen = installer.filename().string() + " " + kit::read_text(installer);
      struct stat st {};
      EXPECT_EQ(::stat(installer.c_str(), &st), 0);
      // The unpacked installer must have the same owner-only mode as one downloaded directly,
      // whatever mode the archive gave it.
      EXPECT_EQ(st.st_mode & 0777, 0600u);
      EXPECT_EQ(fs::directory_iterator(installer.parent_path())->path(), installer) << "only the installer is left";
      return tovane::fail("stop here");
    };
    const auto answer = kit::run_sync(shell.app().executor(), update::install_update(shell.app(), seam), 60s);
    EXPECT_EQ(answer, (json::value{{"error", r.error}, {"ok", false}}));
    EXPECT_EQ(seen, r.handed_over);
    // Rows without a single installer also show two runs, so the installers are counted after
    // unpacking and the unpacked files still have to be cleared away.
    EXPECT_EQ(standins.tar_runs().size(), 2u) << "listed, then unpacked";
    EXPECT_TRUE(f.temp_is_empty());
  }

  // An entry that leaves the folder is refused before anything is unpacked.
  install_fixture f;
  kit::ollama_standins standins(f.home.path("standins"));
  standins.install_tar(f.home.path("bin"));
  f.home.set_env("PATH", f.home.path("bin").string() + ":" + std::getenv("PATH"));
  kit::write_text(f.home.path("evil.exe"), exe);
  // The archive is built from a written description because packing a real folder would not give
  // an entry name beginning with "../".
  kit::make_archive_from_spec("#mtree\n../evil.exe type=file contents=" + f.home.path("evil.exe").string() + "\n",
                              f.home.path("package.zip"));
  const std::string zip = kit::read_text(f.home.path("package.zip"));
  f.offer(zip, {zip.size()});
  test::update_shell shell(f.host);
  bool handed_over = false;
  auto seam = [&](framework::application&, const fs::path&) -> tovane::result<update::handoff_outcome> {
    handed_over = true;
    return tovane::fail("stop here");
  };
  const auto answer = kit::run_sync(shell.app().executor(), update::install_update(shell.app(), seam), 60s);
  EXPECT_EQ(answer, (json::value{{"error", "archive entry leaves the target folder: ../evil.exe"}, {"ok", false}}));
  EXPECT_FALSE(handed_over);
  // One run here against two in the rows above: the entry names are checked between listing and
  // unpacking.
  EXPECT_EQ(standins.tar_runs().size(), 1u) << "listed only";
  EXPECT_TRUE(f.temp_is_empty());
}

TEST(InstallUpdate, EveryFailureAnswersOkFalseWithItsText) {
  // Signs the same 3000 bytes that are served, only with a different key, so nothing but the key
  // can cause the failure. The signature is checked after the download, which is why a progress
  // event is still expected.
  const auto other_key = [](install_fixture& f) {
    kit::minisign_key stranger(f.home.path("stranger"));
    const fs::path file = f.home.path("stranger/p");
    kit::write_text(file, package_of(3000));
    f.announce(kit::base64(stranger.sign_file(file)));
    f.host.serve_package_in_chunks("/p.exe", package_of(3000), {3000}, 0ms);
  };
  // Declares 3000 bytes and breaks the connection after 1000. The one progress event therefore has
  // a total of 3000, and the client itself notices the missing part.
  const auto cut = [](install_fixture& f) {
    const std::string package = package_of(3000);
    f.announce(f.host.sign(package));
    kit::scripted_reply reply;
    reply.headers = {{"content-length", "3000"}};
    reply.body = package;
    reply.stall_after = 1000;
    reply.break_off = true;
    f.host.server().route("GET", "/p.exe", reply);
  };
  // Sends one chunk and breaks off before the end of the chunked body. No length was declared, so
  // the total is null, but the client can still tell that the body is incomplete.
  const auto chunked_cut = [](install_fixture& f) {
    const std::string package = package_of(3000);
    f.announce(f.host.sign(package));
    kit::scripted_reply reply;
    reply.chunks = {package.substr(0, 1000)};
    reply.break_off = true;
    f.host.server().route("GET", "/p.exe", reply);
  };
  // Here the end of the connection is the regular end of the body, so the client takes 1000 of
  // 3000 bytes as a complete reply. Only the signature check can find that the rest is missing.
  const auto close_cut = [](install_fixture& f) {
    const std::string package = package_of(3000);
    f.announce(f.host.sign(package));
    kit::scripted_reply reply;
    reply.body = package.substr(0, 1000);
    reply.close_delimited = true;
    f.host.server().route("GET", "/p.exe", reply);
  };
  const auto status = [](unsigned code) {
    // The code is captured by copy, since the outer call has returned long before the row is run.
    return [code](install_fixture& f) {
      f.announce(f.host.sign(package_of(10)));
      f.host.server().route("GET", "/p.exe", kit::scripted_reply::text(code, "no"));
    };
  };
  const auto signed_body = [](std::string body) {
    return [body](install_fixture& f) {
      f.announce(f.host.sign(body));
      // An empty body gets an empty list and not a chunk of size zero, because in chunked transfer
      // a zero-length chunk marks the end of the body.
      f.host.serve_package_in_chunks(
          "/p.exe", body, body.empty() ? std::vector<std::size_t>{} : std::vector<std::size_t>{body.size()}, 0ms);
    };
  };
  struct row {
    std::string name;
    std::function<void(install_fixture&)> serve;
    // Left empty where the client's own decoding error is expected; that text contains the URL,
    // which changes from run to run, so only its beginning is compared.
    std::string error;
    // The events show how far the install got: none when it failed before any package byte,
    // progress alone when the download or signature failed, and "phase installing" once the
    // signature had passed. The empty signed body has the phase without progress, as no bytes
    // arrived.
    std::vector<std::string> events;
  };
  const std::string p1000 = R"(progress {"received":1000,"total":null})";
  // clang-format off
  const std::vector<row> rows = {
      {"no newer release", [](install_fixture& f) { f.host.serve_json("/desktop/latest.json", kit::update_host::manifest("2.1.15", "https://h/p", "s", false)); },
       "no update available", {}},
      {"manifest 404", [](install_fixture& f) { f.host.server().route("GET", "/desktop/latest.json", kit::scripted_reply::text(404, "")); },
       "Could not fetch a valid release JSON from the remote", {}},
      {"package 404", status(404), "`Download request failed with status: 404 Not Found`", {}},
      {"package 500", status(500), "`Download request failed with status: 500 Internal Server Error`", {}},
      {"package 599", status(599), "`Download request failed with status: 599 <unknown status code>`", {}},
      {"redirect to another host",
       [](install_fixture& f) {
         // Kept in the fixture because this lambda returns before the install starts, and the host
         // has to be alive for its request log to mean anything.
         f.other = std::make_unique<kit::update_host>(f.home.path("other"));
         f.other->serve_package_in_chunks("/p.exe", package_of(10), {10}, 0ms);
         f.announce(f.host.sign(package_of(10)));
         f.host.server().route("GET", "/p.exe", kit::scripted_reply::redirect(302, f.other->url("/p.exe")));
       },
       "`Download request failed with status: 302 Found`", {}},
      {"another key", other_key, "The signature was created with a different key than the one provided",
       {R"(progress {"received":3000,"total":null})"}},
      {"unreadable signature", [](install_fixture& f) { f.announce("not base64!"); f.host.serve_package_in_chunks("/p.exe", "MZ", {2}, 0ms); },
       "Invalid encoding in minisign data", {R"(progress {"received":2,"total":null})"}},
      {"cut with a declared length", cut, "", {R"(progress {"received":1000,"total":3000})"}},
      {"chunked body cut", chunked_cut, "", {p1000}},
      {"close-delimited body cut short", close_cut, "The signature verification failed", {p1000}},
      {"empty signed body", signed_body(""), "invalid updater binary format", {"phase installing"}},
      {"unknown kind", signed_body("PK\x05\x06 not an installer"), "invalid updater binary format",
       {R"(progress {"received":21,"total":null})", "phase installing"}},
      {"package url of another scheme",
       [](install_fixture& f) { f.host.serve_json("/desktop/latest.json", kit::update_host::manifest("2.2.0", "file:///etc/passwd", "s", false)); },
       "builder error for url (file:///etc/passwd)", {}},
  };
  // clang-format on
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    install_fixture f;
    r.serve(f);
    framework::headless::options o;
    test::update_shell shell(f.host, {.backend = o});
    shell.open_wizard();
    listen(shell);
    // Goes through the registered command and not a hand-off of the test's own, so the opened URIs
    // checked below are those of the real path.
    const auto answer = shell.call_wizard("install_update");
    ASSERT_TRUE(answer.ok) << "failures fulfil the call";
    EXPECT_EQ(answer.value["ok"], false);
    const std::string error = answer.value["error"].get<std::string>();
    if (r.error.empty())
      EXPECT_TRUE(error.starts_with("error decoding response body for url (")) << error;
    else
      EXPECT_EQ(error, r.error);
    // Position 1 is directly after the opening brace, so "error" has to come before "ok".
    EXPECT_EQ(answer.value.dump().find("\"error\""), 1u) << "keys in byte order";
    // An empty task sent through the main thread: once it has returned, the events queued before
    // it have been delivered and the list can be compared.
    shell.on_main([] { return 0; });
    EXPECT_EQ(install_fixture::update_events(shell), r.events);
    EXPECT_TRUE(shell.backend().opened_uris().empty());
    EXPECT_TRUE(f.temp_is_empty());
    // Set only by the redirect row.
    if (f.other) {
      EXPECT_TRUE(f.other->server().requests().empty()) << "nothing is fetched from the other host";
    }
  }
}

// A download whose host stops sending mid-body is not cut off by the command (it has no time-out):
// it waits after the first progress event, and when the connection then fails it answers with the
// client's text; nothing was said to be installing, written or opened.
TEST(InstallUpdate, AStalledDownloadWaitsUntilTheConnectionFailsThenAnswersWithTheClientsText) {
  install_fixture f;
  const std::string package = package_of(3000);
  // The package comes from a second HTTPS host, so that stopping it breaks the stalled connection.
  // Its certificate has a name of its own: a trust store keeps one certificate per subject.
  const auto certificate = kit::test_certificate::make({.common_name = "stalling-host"});
  // The server is given a pointer to the certificate, so the certificate is declared first and
  // outlives it.
  auto stalling = std::make_unique<kit::loopback_server>(kit::server_options{.certificate = &certificate});
  kit::scripted_reply stalled;
  stalled.headers = {{"content-length", "3000"}};
  stalled.body = package;
  stalled.stall_after = 1000;
  stalling->route("GET", "/p.exe", stalled);
  // The manifest and the signing key still belong to the fixture's host; only the package URL
  // leads to the stalling one.
  f.host.serve_json("/desktop/latest.json",
                    kit::update_host::manifest("2.2.0", stalling->url("/p.exe"), f.host.sign(package), true));
  const fs::path both = f.home.path("both.pem");
  kit::write_text(both, kit::read_text(f.host.ca_file()) + "\n" + certificate.certificate_pem());
  // Replaces the single certificate set by the fixture with a file holding both, since the
  // manifest and the package come from different hosts. It has to happen before the shell is
  // built.
  f.home.set_env("SSL_CERT_FILE", both.string());

  test::update_shell shell(f.host);
  shell.open_wizard();
  listen(shell);
  auto answer = shell.backend().invoke("main", wizard, "install_update", json::value::object());
  const std::vector<std::string> first = {R"(progress {"received":1000,"total":3000})"};
  const auto events_so_far = [&] {
    shell.on_main([] { return 0; });  // the events sent so far have reached the page
    return install_fixture::update_events(shell);
  };
  // Waits until the list is exactly the first progress event. The message may call get() on the
  // future because it is evaluated only on failure, and the test returns right after it.
  ASSERT_TRUE(kit::wait_for([&] { return events_so_far() == first; }, 30s))
      << ::testing::PrintToString(install_fixture::update_events(shell))
      << (answer.wait_for(0s) == std::future_status::ready ? " answered: " + answer.get().value.dump() : "");
  EXPECT_NE(answer.wait_for(0s), std::future_status::ready) << "a stall is not an end";

  // Destroying the server drops the open connection. This is what ends the download, as the
  // command sets no limit of its own.
  stalling.reset();
  ASSERT_EQ(answer.wait_for(60s), std::future_status::ready) << "the broken connection ends the download";
  const auto result = answer.get();
  ASSERT_TRUE(result.ok);
  EXPECT_EQ(result.value["ok"], false);
  EXPECT_TRUE(result.value["error"].get<std::string>().starts_with("error decoding response body for url ("))
      << result.value;
  shell.on_main([] { return 0; });
  EXPECT_EQ(install_fixture::update_events(shell), first) << "no installing after a failed download";
  EXPECT_TRUE(shell.backend().opened_uris().empty());
  EXPECT_TRUE(f.temp_is_empty());
}

// Content-Length values as the client meets them: what it lets through sets the events' total,
// what it refuses as framing fails the download with the client's text.
TEST(InstallUpdate, ContentLengthValuesTheClientLetsThroughSetTheTotal) {
  struct row {
    std::string header;
    // "null" means that the download works but the events carry no total. A leading zero is
    // accepted and read as decimal, so 02048 gives 2048, while a sign or a trailing letter is
    // refused.
    std::string outcome;  // the first progress event's total, or "refused"
  };
  // clang-format off
  const std::vector<row> rows = {
      {"2048", "2048"}, {"02048", "2048"}, {"+2048", "refused"}, {"2048x", "refused"}, {"-5", "refused"},
      {"2048, 2048", "null"},  // a list the client takes as one length, which is no number here
  };
  // clang-format on
  for (const auto& r : rows) {
    SCOPED_TRACE(r.header);
    install_fixture f;
    // Exactly 2048 bytes, so the accepted header values agree with the body and the install gets
    // as far as the hand-off.
    const std::string package = package_of(2048);
    f.announce(f.host.sign(package));
    kit::scripted_reply reply;
    reply.headers = {{"content-length", r.header}};
    reply.body = package;
    f.host.server().route("GET", "/p.exe", reply);
    test::update_shell shell(f.host);
    shell.open_wizard();
    listen(shell);
    auto seam = [](framework::application&, const fs::path&) -> tovane::result<update::handoff_outcome> {
      return tovane::fail("stop here");
    };
    const auto answer = kit::run_sync(shell.app().executor(), update::install_update(shell.app(), seam), 60s);
    shell.on_main([] { return 0; });
    const auto events = install_fixture::update_events(shell);
    if (r.outcome == "refused") {
      // Only the start is compared, because the rest of the text is the client's.
      EXPECT_TRUE(answer["error"].get<std::string>().starts_with("error ")) << answer;
      EXPECT_TRUE(events.empty());
    } else {
      EXPECT_EQ(answer.dump(), R"({"error":"stop here","ok":false})");
      ASSERT_FALSE(events.empty());
      // The outcome is inserted without quotes, so 2048 is compared as a JSON number and null as
      // the JSON literal.
      EXPECT_EQ(events.front(), R"(progress {"received":2048,"total":)" + r.outcome + "}");
    }
  }
}

TEST(InstallUpdate, UpdatesOffAndOversizedPackagesFailBeforeAnythingIsWritten) {
  install_fixture f;
  f.announce(f.host.sign(package_of(10)));
  kit::scripted_reply huge;
  // One byte over the limit is declared but only two bytes are sent before the stall, so the
  // refusal has to come from the header and not from counting what arrives.
  huge.headers = {{"content-length", std::to_string(update::max_package_size + 1)}};
  huge.body = "MZ";
  huge.stall_after = 2;
  f.host.server().route("GET", "/p.exe", huge);
  {
    test::update_shell shell(f.host);
    shell.open_wizard();
    EXPECT_EQ(shell.call_wizard("install_update").value.dump(),
              R"({"error":"the update package is larger than 2 GiB","ok":false})");
  }
  config::AppConfig c;
  c.check_updates = false;
  ASSERT_TRUE(config::save_config(c));
  // Forgets the requests of the first half, so the empty log checked below speaks only for the run
  // with updates turned off, which may not even fetch the manifest.
  f.host.server().clear_log();
  {
    test::update_shell shell(f.host);
    shell.open_wizard();
    EXPECT_EQ(shell.call_wizard("install_update").value.dump(), R"({"error":"updates are turned off","ok":false})");
  }
  EXPECT_TRUE(f.host.server().requests().empty());
  EXPECT_TRUE(f.temp_is_empty());
}

TEST(InstallUpdate, WithoutAHandlerForTheInstallerNothingIsStoppedTheFileIsRemovedAndTheAppGoesOn) {
  install_fixture f;
  f.offer(package_of(3000), {3000});
  framework::headless::options o;
  // Makes the headless desktop refuse to open files, with this text as the reason; the same text
  // is expected back as the command's error.
  o.refuse_open_uri = "no application is registered for this file";
  test::update_shell shell(f.host, {.backend = o});
  shell.open_wizard();
  // Atomic because the callback may run on a different thread from the one that reads the flag.
  std::atomic<bool> stopped{false};
  auto handoff = update::open_with_desktop([&](framework::application&) { stopped = true; });
  const auto answer = kit::run_sync(shell.app().executor(), update::install_update(shell.app(), handoff), 60s);
  EXPECT_EQ(answer.dump(), R"({"error":"no application is registered for this file","ok":false})");
  // The successful install calls this callback before opening the file. Here it must not be called
  // at all, so the refusal has to be known before the children are stopped, and the program can go
  // on running.
  EXPECT_FALSE(stopped);
  EXPECT_TRUE(shell.backend().opened_uris().empty());
  EXPECT_TRUE(f.temp_is_empty());
  EXPECT_FALSE(shell.ended());
}

}  // namespace
}  // namespace tovane
