#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "common/wait_for.hpp"
#include "home/temp_home.hpp"
#include "update/update_install.hpp"
#include "update_shell.hpp"

namespace tovane {
namespace {

using namespace std::chrono_literals;

// Run only as the program that a restart starts: it says so and ends.
TEST(InstallRestart, DISABLED_StartedAnew) {
  std::fprintf(stderr, "started anew\n");
  std::exit(0);
}

// Where the install returns success: "restarting", 1400 ms on the clock seam, then the framework's
// restart, which starts this test program anew in the same process.
void install_that_returns() {
  kit::temp_home home;
  kit::update_host host(home.path("host"));
  home.set_env("SSL_CERT_FILE", host.ca_file().string());
  home.set_env("TMPDIR", home.root().string());
  const std::string package = "MZ" + std::string(100, 'r');
  host.serve_json("/desktop/latest.json",
                  kit::update_host::manifest("2.2.0", host.url("/p.exe"), host.sign(package), false));
  host.serve_package_in_chunks("/p.exe", package, {package.size()}, 0ms);
  test::update_shell shell(host, {.clock_speed = 1.4,  // the 1400 ms wait lasts one second: time to report the phases
                                  .arguments = {"/proc/self/exe", "--gtest_filter=InstallRestart.DISABLED_StartedAnew",
                                                "--gtest_also_run_disabled_tests"}});
  shell.open_wizard();
  auto f = shell.backend().invoke("main", framework::app_url("setup/index.html#update"), "plugin:event|listen",
                                  {{"event", "tovane://update-phase"}});
  if (f.wait_for(10s) != std::future_status::ready) std::exit(3);
  auto seam = [](framework::application&, const std::filesystem::path&) -> tovane::result<update::handoff_outcome> {
    return update::handoff_outcome::installed;
  };
  auto& app = shell.app();
  boost::asio::co_spawn(app.executor(), update::install_update(app, seam), boost::asio::detached);
  const auto phases = [&] {
    std::string out;
    const auto main = shell.backend().record("main");
    for (const auto& e : main->events)
      if (e["event"] == "tovane://update-phase") out += e["payload"].get<std::string>() + " ";
    return out;
  };
  if (!kit::wait_for([&] { return phases() == "installing restarting "; }, 60s)) std::exit(4);
  std::fprintf(stderr, "phases: %s\n", phases().c_str());
  std::fflush(stderr);
  // The restart replaces this process; reaching the end of the wait means it never came.
  (void)kit::wait_for([] { return false; }, 60s);
  std::exit(5);
}

TEST(InstallRestart, AnInstallThatReturnsSaysRestartingAndStartsTheProgramAnew) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(install_that_returns(), testing::ExitedWithCode(0),
              "phases: installing restarting \n(.|\n)*started anew");
}

}  // namespace
}  // namespace tovane
