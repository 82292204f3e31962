// A small program for the storage test: opens one window on a page of the app's own origin, with
// the backend the real program makes (its website data folder from the environment), prints the
// value the page finds under "tovane_lang" in local storage as one JSON line, stores the value
// given on the command line in its place and ends as the program ends when its window closes.
//
//   webview_storage_probe VALUE      exit code 0 after the report, 3 when the page never reported

#include <chrono>
#include <cstdio>

#include "framework/app_origin.hpp"
#include "framework/builder.hpp"
#include "json/writer.hpp"
#include "lib/run.hpp"
#include "watched_run.hpp"

namespace {

constexpr const char* probe_page = R"(<!doctype html><html><body><script>
(async () => {
  const before = window.localStorage.getItem('tovane_lang');
  window.localStorage.setItem('tovane_lang', window.__PROBE_VALUE__);
  await window.__TOVANE_SHELL__.core.invoke('report', {before});
})();
</script></body></html>)";

}  // namespace

int main(int argc, char** argv) {
  using namespace tovane;
  if (argc != 2) return 2;
  auto options = lib::default_options(argc, argv);
  auto backend = options.make_backend();
  if (!backend) {
    std::fprintf(stderr, "%s\n", backend.error().c_str());
    return 2;
  }
  framework::builder b;
  b.workers(1);
  b.invoke_handler([](framework::application& app, framework::invocation call) {
    if (call.command != "report") return false;
    std::printf("%s\n", json::write_compact(call.args).c_str());
    std::fflush(stdout);
    call.reply.send(json::value());
    // Closing the window ends the program the way a user's close does.
    if (auto main = app.get_window("main")) main->close();
    return true;
  });
  const std::string value = argv[1];
  b.setup([value](framework::application& app) -> result<void> {
    framework::window_options o;
    o.label = "main";
    o.title = "storage probe";
    o.url = framework::app_url("index.html");
    o.init_scripts = {"window.__PROBE_VALUE__ = " + json::write_compact(json::value(value)) + ";"};
    if (auto w = app.create_window(std::move(o)); !w) return fail(w.error());
    return ok();
  });
  framework::app_context context;
  context.identifier = "ai.tovane.desktop";
  context.assets = [](std::string_view path) -> std::optional<framework::served_asset> {
    if (path == "/index.html") return framework::served_asset{probe_page, "text/html"};
    return std::nullopt;
  };
  context.check_access = [](std::string_view, std::string_view, std::string_view) -> result<framework::caller_page> {
    return framework::caller_page{};
  };
  auto app = std::move(b).build(std::move(context), std::move(*backend));
  if (!app || !*app) return 2;
  return tovane::test::run_watched(**app, std::chrono::seconds(150));
}
