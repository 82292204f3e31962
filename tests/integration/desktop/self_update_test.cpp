// The real program updates itself: a copy whose built-in update key is the build tree's test pair
// checks the local update host at launch, the engine's page opens the setup wizard's update mode,
// and the wizard's button downloads, verifies and hands the installer to the desktop's handler for
// its file type (a recording handler in the temp home), after which the program ends with 0 and
// its engine is stopped. A tampered package and a missing handler leave the program running with
// nothing written or opened. The menu's update check turns the boot window into the wizard's
// form, and the wizard's offer and download progress are photographed. The program as built
// checks its built-in endpoint at launch: unreachable in the test's private network namespace, and
// served on port 443 when this namespace resolves its name locally.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "common/private_namespace.hpp"
#include "common/skip_or_fail.hpp"
#include "desktop/desktop_run.hpp"
#include "desktop/desktop_test.hpp"
#include "desktop/engine_page.hpp"
#include "engine/engine_kit.hpp"
#include "json/reader.hpp"
#include "net/loopback_server.hpp"
#include "net/test_certificate.hpp"
#include "net/update_host.hpp"
#include "net/web_url.hpp"
#include "ollama/fake_ollama.hpp"
#include "xvfb/colour_patch.hpp"
#include "xvfb/x_input.hpp"

namespace tovane {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The footer's primary button lies this far from the window's bottom-right corner.
constexpr int primary_from_right = 90, primary_from_bottom = 34;
// The fill of a stage's progress bar on the run screen.
constexpr const char* bar_fill = "#54524E";

// Each step waits until the test lets it go, then reports its answer.
constexpr const char* update_steps = R"JS(
  const step = async (label, command) => {
    await until_let_go(label);
    try { await report(label, {ok: true, value: await shell.core.invoke(command, {})}); }
    catch (error) { await report(label, {ok: false, error: String(error)}); }
  };
  await step('pending', 'pending_update');
  await step('open', 'open_installer_update');
)JS";

std::string package_of(std::size_t size) { return "MZ" + std::string(size - 2, 'u'); }

// The main window as the X server sees it now (its size and decorations change while it lives).
std::optional<kit::x_window> main_window_now(kit::desktop_run& program) {
  return kit::find_window_of(program.pid(), "Tovane", 0);
}

// Whether the picture shows the wizard's primary button at the footer's place: the offer is up.
bool shows_primary_button(const std::string& png, const kit::x_window& w) {
  const int x = w.width - primary_from_right, y = w.height - primary_from_bottom;
  for (const auto& p : kit::colour_patches(png, kit::primary_colour))
    if (p.area > 400 && p.x <= x && x < p.x + p.width && p.y <= y && y < p.y + p.height) return true;
  return false;
}

// Whether the picture shows a stage bar filled part of the way: a download under way. Finished
// stages fill their bar to its whole width, a stage without progress not at all.
bool shows_partly_filled_bar(const std::string& png) {
  std::vector<kit::colour_patch> bars;
  for (const auto& p : kit::colour_patches(png, bar_fill, 4))
    if (p.height >= 4 && p.height <= 10 && p.width >= 20) bars.push_back(p);
  int full = 0;
  for (const auto& b : bars) full = std::max(full, b.width);
  if (full < 100) return false;
  return std::any_of(bars.begin(), bars.end(), [&](const kit::colour_patch& b) { return b.width * 10 < full * 9; });
}

// The ids of the program's visible windows, one a line: its main window, and a menu's popup while
// one is open.
std::string visible_windows(int pid) {
  return kit::command_output("xdotool search --all --onlyvisible --pid " + std::to_string(pid) + " '' 2>/dev/null");
}

// Whether a menu's popup shows beside the main window.
bool menu_open(int pid) {
  const std::string ids = visible_windows(pid);
  return std::count(ids.begin(), ids.end(), '\n') > 1;
}

class SelfUpdate : public kit::desktop_test {
 protected:
  void SetUp() override {
    kit::desktop_test::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    copy_ = kit::update_key_copy();
    if (!copy_) TOVANE_SKIP_OR_FAIL("minisign is not installed, so the program copy with a test key was not built");
    host_.emplace(home_.path("host"), kit::minisign_key(copy_->public_key, copy_->secret_key));
    fs::create_directories(temp_);
  }

  // Registers a handler for the installer types that records the file it is given.
  void register_installer_handler() {
    const auto handler = home_.path("record-installer.sh");
    kit::write_text(handler, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + opened_.string() + "'\n");
    ASSERT_EQ(::chmod(handler.c_str(), 0700), 0);
    kit::write_text(fs::path(std::getenv("XDG_DATA_HOME")) / "applications" / "tovane-test-installer.desktop",
                    "[Desktop Entry]\nType=Application\nName=Recording installer\nExec=" + handler.string() +
                        " %f\nNoDisplay=true\nMimeType=application/x-ms-dos-executable;application/x-msdownload;"
                        "application/x-msi;\n");
    kit::write_text(fs::path(std::getenv("XDG_CONFIG_HOME")) / "mimeapps.list",
                    "[Default Applications]\napplication/x-ms-dos-executable=tovane-test-installer.desktop\n"
                    "application/x-msdownload=tovane-test-installer.desktop\n"
                    "application/x-msi=tovane-test-installer.desktop\n");
  }

  // Offers 2.2.0 with this package, signed over `signed_bytes`.
  void offer(const std::string& package, const std::string& signed_bytes) {
    host_->serve_json("/desktop/latest.json",
                      kit::update_host::manifest("2.2.0", host_->url("/p.exe"), host_->sign(signed_bytes), true));
    host_->serve_package_in_chunks("/p.exe", package, {package.size() / 2, package.size() - package.size() / 2}, 20ms);
  }

  // The same offer, with the package sent in three pieces under its length, `pause` before each,
  // so that the wizard's progress stays on screen between them.
  void offer_slowly(const std::string& package, std::chrono::milliseconds pause) {
    host_->serve_json("/desktop/latest.json",
                      kit::update_host::manifest("2.2.0", host_->url("/p.exe"), host_->sign(package), true));
    const std::size_t third = package.size() / 3;
    host_->serve_package_in_chunks("/p.exe", package, {third, third, package.size() - 2 * third}, pause, true);
  }

  // Starts the copy with a completed setup, the update check on against the host, the engine page's steps.
  std::unique_ptr<kit::desktop_run> start(const std::string& name) {
    const fs::path script = home_.path("engine-script.json");
    // Both recommended models are in place, so the boot page hands the window on at once.
    std::ofstream(script) << json::value{{"state", {{"installed", json::value::array({"qwen3:4b", "gemma3:4b"})}}},
                                         {"routes", json::value::array({kit::engine_page_route(
                                                        kit::page_step_helpers() + update_steps)})}}
                                 .dump();
    return std::make_unique<kit::desktop_run>(
        home_, kit::desktop_options{
                   .config_json = kit::completed_setup_config(
                       true, {{"check_updates", true}, {"update_endpoint", host_->url("/desktop/latest.json")}}),
                   .program = copy_->program,
                   .env = {{"TOVANE_FAKE_ENGINE_SCRIPT", script.string()},
                           {"SSL_CERT_FILE", host_->ca_file().string()},
                           {"TMPDIR", temp_.string()}},
                   .name = name});
  }

  // Starts the copy with a completed setup without the managed engine, so that "main" stays on
  // the boot page, and the update check on against the host.
  std::unique_ptr<kit::desktop_run> start_on_boot_page(const std::string& name) {
    return std::make_unique<kit::desktop_run>(
        home_, kit::desktop_options{
                   .config_json = kit::completed_setup_config(
                       false, {{"check_updates", true}, {"update_endpoint", host_->url("/desktop/latest.json")}}),
                   .program = copy_->program,
                   .env = {{"SSL_CERT_FILE", host_->ca_file().string()}, {"TMPDIR", temp_.string()}},
                   .name = name});
  }

  // Lets a step of the engine page go and waits for its report.
  static std::optional<json::value> run_step(kit::desktop_run& program, const std::string& step) {
    const auto engine = program.engine_url();
    if (!engine || !kit::let_step_go(*engine, step)) return std::nullopt;
    return kit::wait_for_report(program, step, 120s);
  }

  // Launch to the wizard's update screen: the launch check finds 2.2.0, the engine page sees it
  // pending and opens the update mode, whose own check asks the host again.
  void open_update_screen(kit::desktop_run& program) {
    ASSERT_TRUE(kit::wait_for(
        [&] { return program.output().find("[tovane] update available: 2.2.0") != std::string::npos; }, 120s))
        << program.output();
    const auto pending = run_step(program, "pending");
    ASSERT_TRUE(pending) << program.output();
    EXPECT_EQ((*pending)["value"]["version"], "2.2.0") << *pending;
    // The page goes away with the window's navigation, often before it can report: the wizard's
    // own check is the sign that the update mode opened.
    ASSERT_TRUE(kit::let_step_go(*program.engine_url(), "open"));
    ASSERT_TRUE(host_->server().wait_for_requests(2, 120s)) << "the wizard did not check\n" << program.output();
    ASSERT_TRUE(program.wait_until_painted("update-screen", 16));
  }

  // Waits until the wizard's update screen offers the update (its primary button is up); the
  // last picture taken, kept as `label`, shows the offer.
  static bool wait_for_offer(kit::desktop_run& program, const std::string& label) {
    return kit::wait_for(
        [&] {
          const auto w = main_window_now(program);
          const std::string png = program.screenshot(label);
          return w && !png.empty() && shows_primary_button(png, *w);
        },
        120s);
  }

  // Waits while the package downloads until a stage bar is filled part of the way; the last
  // picture taken, kept as `label`, shows the progress.
  static bool wait_for_progress(kit::desktop_run& program, const std::string& label) {
    return program.wait_for_picture(label, shows_partly_filled_bar, 120s);
  }

  // Chooses the update check in the menu bar's last menu from the keyboard: F10 opens the first
  // menu, Left wraps round to the last one, and Up twice passes its last item to the update check.
  // Each key that opens a menu waits until that menu's popup shows.
  static bool choose_menu_update_check(kit::desktop_run& program) {
    const int pid = program.pid();
    if (!program.key("F10") || !kit::wait_for([&] { return menu_open(pid); }, 30s)) return false;
    const std::string first_menu = visible_windows(pid);
    if (!kit::press_key("Left") ||
        !kit::wait_for([&] { return menu_open(pid) && visible_windows(pid) != first_menu; }, 30s))
      return false;
    return kit::press_key("Up") && kit::press_key("Up") && kit::press_key("Return");
  }

  // Clicks the update screen's primary button ("Bijwerken") in the main window.
  static bool press_update(kit::desktop_run& program) {
    const auto w = program.window();
    return w && program.click(w->width - primary_from_right, w->height - primary_from_bottom);
  }

  std::vector<std::string> heard() {
    std::vector<std::string> out;
    for (const auto& r : host_->server().requests()) out.push_back(r.method + " " + r.path);
    return out;
  }

  bool temp_is_empty() const { return fs::is_empty(temp_); }

  // Presses the update button and waits until the wizard has its failure answer: the package was
  // asked for, and the page has cleared the pending app version it saved before the call.
  bool press_update_and_wait_for_the_answer(kit::desktop_run& program) {
    const auto record = home_.root() / "home" / ".tovane" / "install.json";
    if (!press_update(program)) return false;
    return kit::wait_for([&] { return !host_->server().requests_to("/p.exe").empty(); }, 120s) &&
           kit::wait_for(
               [&] {
                 const auto saved = json::parse_strict(kit::read_text(record));
                 if (!saved || !saved->is_object() || !(*saved)["update"].is_object()) return false;
                 const auto& plan = (*saved)["update"];
                 return plan.value("app", "") == "2.2.0" && plan.contains("pending_app") &&
                        plan["pending_app"].is_null();
               },
               120s);
  }

  // A running Ollama lets the boot page hand the window to the engine's page.
  kit::fake_ollama ollama_{"0.6.0", 11434};
  std::optional<kit::update_key_program> copy_;
  std::optional<kit::update_host> host_;
  fs::path temp_ = home_.path("tmp");
  fs::path opened_ = home_.path("opened-installers.txt");
};

// From the boot window with its menu bar: the launch check finds 2.2.0, and the menu's update
// check turns "main" into the wizard's form (1040x720, undecorated, no menu bar) on its update
// screen, whose own check offers the update; the picture "wizard-form" shows that form.
TEST_F(SelfUpdate, TheMenusUpdateCheckTurnsTheBootWindowIntoTheWizardsUpdateForm) {
  const std::string package = package_of(200000);
  offer(package, package);
  auto started = start_on_boot_page("self-update-menu");
  kit::desktop_run& program = *started;
  ASSERT_TRUE(kit::wait_for(
      [&] { return program.output().find("[tovane] update available: 2.2.0") != std::string::npos; }, 120s))
      << program.output();
  const auto boot = program.window();
  ASSERT_TRUE(boot) << program.output();
  EXPECT_EQ(boot->width, 1280);
  EXPECT_EQ(boot->height, 820);
  EXPECT_TRUE(boot->decorated);
  ASSERT_TRUE(program.wait_until_painted("boot", 4)) << "the boot page did not paint";
  EXPECT_EQ(host_->server().requests().size(), 1u) << "the launch check alone asked";

  ASSERT_TRUE(choose_menu_update_check(program)) << "the menu did not open\n" << program.output();
  ASSERT_TRUE(host_->server().wait_for_requests(2, 120s)) << "the menu's item did not check\n" << program.output();
  ASSERT_TRUE(kit::wait_for(
      [&] {
        const auto w = main_window_now(program);
        return w && w->id == boot->id && !w->decorated;
      },
      120s))
      << "main keeps its decorations\n"
      << program.output();
  // Only the update mode of the wizard's page checks once more, then offers the update.
  ASSERT_TRUE(host_->server().wait_for_requests(3, 120s)) << "the wizard did not check\n" << program.output();
  ASSERT_TRUE(wait_for_offer(program, "wizard-form")) << "no offer on the wizard's update screen";
  std::optional<kit::x_window> form;
  EXPECT_TRUE(kit::wait_for(
      [&] {
        form = main_window_now(program);
        return form && form->width == 1040 && form->height == 720;
      },
      120s))
      << "main is " << (form ? std::to_string(form->width) + "x" + std::to_string(form->height) : "unseen");
  ASSERT_TRUE(form);
  EXPECT_FALSE(form->decorated);
  program.screenshot("wizard-form");
  // Without a menu bar, F10 opens no menu (in the boot window it opened one at once).
  ASSERT_TRUE(program.key("F10"));
  EXPECT_FALSE(kit::wait_for([&] { return menu_open(program.pid()); }, 5s)) << "a menu opened";
  EXPECT_TRUE(program.running());
  for (const auto& r : host_->server().requests()) EXPECT_EQ(r.target, "/desktop/latest.json");
}

// In the wizard's update mode: the offer of 2.2.0, the app update chosen, its download's progress,
// then the signed package handed to the desktop's handler and the program's end with 0.
TEST_F(SelfUpdate, TheWizardInstallsTheSignedPackageThroughTheDesktopsHandlerAndTheProgramEnds) {
  register_installer_handler();
  const std::string package = package_of(200000);
  // Each piece comes a few seconds after the last, so the progress stays long enough to be seen.
  offer_slowly(package, 5s);
  auto program = start("self-update");
  ASSERT_NO_FATAL_FAILURE(open_update_screen(*program));
  const auto engine_pid = program->engine_runs().at(0)["pid"].get<int>();
  ASSERT_TRUE(wait_for_offer(*program, "offer")) << "no offer on the update screen";

  // The offer has the app alone, which is chosen; its primary button starts the update.
  ASSERT_TRUE(press_update(*program));
  EXPECT_TRUE(wait_for_progress(*program, "progress")) << "no progress showed\n" << program->output();
  ASSERT_TRUE(kit::wait_for([&] { return !program->running(); }, 120s)) << program->output();
  EXPECT_EQ(program->exit_code(), 0);
  ASSERT_TRUE(kit::wait_for([&] { return !kit::read_text(opened_).empty(); }, 60s));
  const std::string installer = kit::read_text(opened_).substr(0, kit::read_text(opened_).find('\n'));
  EXPECT_EQ(fs::path(installer).filename(), "installer.exe");
  EXPECT_EQ(fs::path(installer).parent_path().parent_path(), temp_);
  EXPECT_EQ(kit::read_text(installer), package) << "the installer gets the signed bytes";
  struct stat st {};
  ASSERT_EQ(::stat(installer.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_TRUE(kit::wait_for([&] { return ::kill(engine_pid, 0) != 0; }, 30s))
      << "the engine was stopped before the hand-off";

  EXPECT_EQ(heard(), (std::vector<std::string>{"GET /desktop/latest.json", "GET /desktop/latest.json",
                                               "GET /desktop/latest.json", "GET /p.exe"}));
  for (const auto& r : host_->server().requests()) {
    EXPECT_EQ(r.header("user-agent"), "tovane-updater/2.1.15") << r.path;
    EXPECT_EQ(r.header("accept"), r.path == "/p.exe" ? "application/octet-stream" : "application/json") << r.path;
  }
}

TEST_F(SelfUpdate, ATamperedPackageIsRefusedAndTheProgramGoesOnWithNothingWrittenOrOpened) {
  register_installer_handler();
  const std::string package = package_of(200000);
  std::string other = package;
  other[100000] ^= 1;
  offer(package, other);
  auto program = start("self-update-tampered");
  ASSERT_NO_FATAL_FAILURE(open_update_screen(*program));
  const auto engine_pid = program->engine_runs().at(0)["pid"].get<int>();

  ASSERT_TRUE(press_update_and_wait_for_the_answer(*program)) << program->output();
  program->screenshot("refused");
  EXPECT_TRUE(program->running());
  EXPECT_EQ(::kill(engine_pid, 0), 0) << "nothing was stopped";
  EXPECT_TRUE(temp_is_empty());
  EXPECT_EQ(kit::read_text(opened_), "");
}

TEST_F(SelfUpdate, WithoutAHandlerForTheInstallerNothingIsStoppedAndTheFileIsRemoved) {
  // No handler is registered in the home; the machine must have none of its own either. A machine
  // that has one lacks nothing, so this stays a skip under CI too (the round line counts skips).
  if (kit::command_output("gio mime application/x-ms-dos-executable 2>&1").find("No default") == std::string::npos)
    GTEST_SKIP() << "this machine has a handler for executables";
  const std::string package = package_of(200000);
  offer(package, package);
  auto program = start("self-update-no-handler");
  ASSERT_NO_FATAL_FAILURE(open_update_screen(*program));
  const auto engine_pid = program->engine_runs().at(0)["pid"].get<int>();

  ASSERT_TRUE(press_update_and_wait_for_the_answer(*program)) << program->output();
  program->screenshot("no-handler");
  EXPECT_TRUE(program->running());
  EXPECT_EQ(::kill(engine_pid, 0), 0) << "nothing was stopped";
  EXPECT_TRUE(temp_is_empty()) << "the installer file is removed";
}

// The program as built, with update checks on and no endpoint configured, checks its built-in
// endpoint at launch; the private network namespace keeps that host out of reach.
TEST_F(SelfUpdate, TheProgramAsBuiltChecksItsBuiltInEndpointAtLaunch) {
  kit::desktop_run program(home_, {.config_json = kit::completed_setup_config(true, {{"check_updates", true}}),
                                   .name = "self-update-built-in"});
  EXPECT_TRUE(kit::wait_for(
      [&] {
        return program.output().find(
                   "[tovane] update check failed: error sending request for url (" TOVANE_UPDATE_ENDPOINT
                   ")") != std::string::npos;
      },
      120s))
      << program.output();
  EXPECT_TRUE(program.running());
}

// Points a name at 127.0.0.1 for this mount namespace only, by a bind mount over /etc/hosts that
// ends with this object; refuses outside a private namespace, where it would cover the machine's file.
class local_name {
 public:
  local_name(const fs::path& hosts, const std::string& name) {
    if (!kit::in_private_namespace()) return;
    kit::write_text(hosts, "127.0.0.1 localhost " + name + "\n::1 localhost\n");
    mounted_ = ::mount(hosts.c_str(), "/etc/hosts", nullptr, MS_BIND, nullptr) == 0;
  }
  ~local_name() {
    if (mounted_) ::umount2("/etc/hosts", MNT_DETACH | UMOUNT_NOFOLLOW);
  }
  local_name(const local_name&) = delete;
  local_name& operator=(const local_name&) = delete;
  bool mounted() const { return mounted_; }

 private:
  bool mounted_ = false;
};

class BuiltInUpdateEndpoint : public kit::desktop_test {};

// Without `update_endpoint`, the launch check asks the built-in endpoint: its host's name resolves
// to 127.0.0.1 here, where a host with a certificate for that name, trusted for this run through
// SSL_CERT_FILE, answers on the endpoint's port (443) with an update.
TEST_F(BuiltInUpdateEndpoint, TheLaunchCheckAsksTheBuiltInEndpointOnItsPort) {
  const auto endpoint = net::parse_web_url_parts(TOVANE_UPDATE_ENDPOINT);
  ASSERT_TRUE(endpoint) << endpoint.error();
  const auto port = static_cast<unsigned short>(endpoint->port.empty() ? 443 : std::stoi(endpoint->port));
  const auto certificate =
      kit::test_certificate::make({.common_name = endpoint->host, .dns_names = {endpoint->host}, .ip_addresses = {}});
  kit::loopback_server site({.certificate = &certificate, .port = port});
  site.route("GET", endpoint->path,
             kit::scripted_reply::json(200, kit::update_host::manifest("2.2.0", "https://" + endpoint->host + "/p.exe",
                                                                       kit::base64("not checked by the check"), true)));
  const fs::path trust = home_.path("site.pem");
  kit::write_text(trust, certificate.certificate_pem());
  local_name name(home_.path("hosts"), endpoint->host);
  ASSERT_TRUE(name.mounted()) << "cannot bind /etc/hosts here";

  kit::desktop_run program(home_, {.config_json = kit::completed_setup_config(true, {{"check_updates", true}}),
                                   .env = {{"SSL_CERT_FILE", trust.string()}},
                                   .name = "self-update-built-in-served"});
  ASSERT_TRUE(site.wait_for_requests(1, 120s)) << program.output();
  EXPECT_TRUE(kit::wait_for(
      [&] { return program.output().find("[tovane] update available: 2.2.0") != std::string::npos; }, 120s))
      << program.output();
  const auto request = site.requests().at(0);
  EXPECT_EQ(request.method, "GET");
  EXPECT_EQ(request.target, endpoint->path + (endpoint->query ? "?" + *endpoint->query : ""));
  EXPECT_EQ(request.header("host"), endpoint->host + (endpoint->port.empty() ? "" : ":" + endpoint->port));
  EXPECT_EQ(request.header("accept"), "application/json");
  EXPECT_EQ(request.header("user-agent"), "tovane-updater/2.1.15");
  EXPECT_EQ(site.failed_handshakes(), 0u);
  EXPECT_TRUE(program.running());
}

}  // namespace
}  // namespace tovane
