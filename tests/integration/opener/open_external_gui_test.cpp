// The desktop opener on a real GTK backend: an allowed https link reaches the user's default web
// handler (a recording handler registered in a temporary home), a look-alike never does.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "common/skip_or_fail.hpp"
#include "framework/application.hpp"
#include "framework/builder.hpp"
#include "framework/gtk/gtk_backend.hpp"
#include "framework/plugins/opener.hpp"
#include "home/temp_home.hpp"
#include "lib/link_allowlist.hpp"
#include "lib/navigation.hpp"
#include "xvfb/xvfb.hpp"

namespace tovane {
namespace {

using namespace std::chrono_literals;

// Sends a refused and an allowed link through lib::open_external inside a running GTK application
// and reads what a recording script received. The script is registered as the default web handler
// before the X server, the backend and the application start, and the setup callback tries both
// links and then requests the exit. The handler is a separate process that may write after the
// application has ended, so the file is polled every 50 ms until the text appears or the deadline
// passes.
bool wait_for_text(const std::filesystem::path& file, const std::string& text, std::chrono::milliseconds deadline) {
  const auto end = std::chrono::steady_clock::now() + deadline;
  while (std::chrono::steady_clock::now() < end) {
    if (kit::read_text(file).find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

TEST(OpenExternalOnTheDesktop, AnAllowedLinkReachesTheDefaultWebHandlerAndALookAlikeDoesNot) {
  // The home (and the XDG folders GLib reads once per process) is set before GTK starts.
  kit::temp_home home;
  const auto record = home.path("opened.txt");
  const auto handler = home.path("record-link.sh");
  kit::write_text(handler, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + record.string() + "'\n");
  // The desktop entry runs the script directly, so it needs the execute bit.
  ASSERT_EQ(::chmod(handler.c_str(), 0700), 0);
  // Read after the temporary home exists, so that they name its folders; both variables must be
  // set, as a path cannot be built from a null pointer.
  const auto data_home = std::filesystem::path(std::getenv("XDG_DATA_HOME"));
  const auto config_home = std::filesystem::path(std::getenv("XDG_CONFIG_HOME"));
  kit::write_text(data_home / "applications" / "tovane-test-browser.desktop",
                  "[Desktop Entry]\nType=Application\nName=Recording browser\nExec=" + handler.string() +
                      " %u\nNoDisplay=true\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n");
  // The default is looked up by the desktop entry's file name, so the two names must change
  // together.
  kit::write_text(config_home / "mimeapps.list",
                  "[Default Applications]\nx-scheme-handler/https=tovane-test-browser.desktop\n"
                  "x-scheme-handler/http=tovane-test-browser.desktop\n");

  auto server = kit::xvfb::start();
  if (!server) TOVANE_SKIP_OR_FAIL("no X server: Xvfb could not be started");
  auto backend =
      framework::gtk::make_backend({home.path("webview"), "ai.tovane.openertest.desktop", "/bin/true", "Tovane"});
  ASSERT_TRUE(backend) << backend.error();

  const std::string allowed = lib::allowed_link_origins()[0] + "/docs?from=app";
  // Begins with the whole allowed origin as text but names another host, so a prefix comparison
  // would accept it.
  const std::string look_alike = lib::allowed_link_origins()[0] + ".evil.example/";
  // If setup is never called, the checks below fail showing "not run".
  std::string allowed_answer = "not run", refused_answer = "not run";
  framework::builder b;
  b.workers(1);
  b.plugin(std::make_unique<framework::opener_plugin>());
  b.setup([&](framework::application& app) -> tovane::result<void> {
    const auto refused = lib::open_external(app, look_alike);
    refused_answer = refused ? "ok" : refused.error();
    const auto opened = lib::open_external(app, allowed);
    allowed_answer = opened ? "ok" : opened.error();
    app.exit(0);
    return tovane::ok();
  });
  framework::app_context context;
  context.identifier = "ai.tovane.openertest";
  auto app = std::move(b).build(std::move(context), std::move(*backend));
  ASSERT_TRUE(app && *app);
  EXPECT_EQ((*app)->run([](framework::application&, const framework::run_event&) {}), 0);

  EXPECT_EQ(refused_answer, "url not in allowlist: " + look_alike);
  EXPECT_EQ(allowed_answer, "ok");
  ASSERT_TRUE(wait_for_text(record, allowed, 30s)) << kit::read_text(record);
  // Comparing the whole file shows one launch with the link unchanged, query included; another
  // launch would have added a line.
  EXPECT_EQ(kit::read_text(record), allowed + "\n");
}

}  // namespace
}  // namespace tovane
