// The real shell on the headless backend, for tests that need whole processes. Every recorded
// window action is written to standard error as "[headless] ...". Once "main" exists a page on it
// listens to the deep-link event, as the embedded pages do.
//
// TOVANE_TEST_SHELL_MODE: "context-fails" (the application context cannot be made),
// "thread-fails" (no address space is left for the context thread's stack), "window-fails"
// (the backend cannot create windows), "no-display" (the backend cannot be made), "schemes-fail" (the desktop refuses URL scheme
// registrations), "shortcut-refused" (another program holds every global shortcut); unset: a
// normal start.

#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <future>
#include <stop_token>
#include <string>
#include <thread>

#include "common/wait_for.hpp"
#include "framework/headless/headless_backend.hpp"
#include "lib/run.hpp"

namespace {

void trace(const std::string& line) {
  const std::string text = "[headless] " + line + "\n";
  std::fwrite(text.data(), 1, text.size(), stderr);
}

// Caps the address space a little above what the process uses now, so an 8 MiB stack cannot be mapped.
void leave_no_room_for_a_thread_stack() {
  std::ifstream status("/proc/self/status");
  std::string key;
  long kib = 0;
  while (status >> key) {
    if (key == "VmSize:") {
      status >> kib;
      break;
    }
  }
  const rlim_t limit = static_cast<rlim_t>(kib + 2048) * 1024;
  const rlimit r{limit, limit};
  setrlimit(RLIMIT_AS, &r);
}

// The headless backend with a page on "main" that subscribes to deep links once the window is
// there. The page's thread ends and is joined before the backend goes away.
class listening_backend final : public tovane::framework::headless::backend {
 public:
  explicit listening_backend(tovane::framework::headless::options o)
      : backend(std::move(o)), page_([this](std::stop_token stop) { listen_on_main(stop); }) {}

 private:
  void listen_on_main(const std::stop_token& stop) {
    const auto ended_or = [&stop](const std::function<bool()>& pred) {
      return tovane::kit::wait_for([&] { return stop.stop_requested() || pred(); }, std::chrono::seconds(30)) &&
             !stop.stop_requested();
    };
    if (!ended_or([this] { return record("main").has_value(); })) return;
    auto answer = invoke("main", record("main")->url, "plugin:event|listen", {{"event", "deep-link://new-url"}});
    if (!ended_or([&] { return answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready; })) return;
    if (answer.get().ok) trace("main listens");
  }

  std::jthread page_;
};

}  // namespace

int main(int argc, char** argv) {
  const char* mode_env = std::getenv("TOVANE_TEST_SHELL_MODE");
  const std::string mode = mode_env ? mode_env : "";
  auto options = tovane::lib::default_options(argc, argv);
  options.make_backend = [&]() -> tovane::result<std::unique_ptr<tovane::framework::backend>> {
    if (mode == "no-display") return tovane::fail("cannot open a display");
    tovane::framework::headless::options o;
    o.trace = trace;
    if (mode == "window-fails") o.fail_window_creation = "no display";
    if (mode == "schemes-fail") o.refuse_url_schemes = "no desktop database";
    if (mode == "shortcut-refused") o.refuse_shortcuts = "held by another program";
    return std::unique_ptr<tovane::framework::backend>(std::make_unique<listening_backend>(o));
  };
  if (mode == "context-fails") {
    options.make_context =
        [](std::shared_ptr<const tovane::hub::TeamRuntime>) -> tovane::result<tovane::framework::app_context> {
      return tovane::fail("bad version text");
    };
  }
  if (mode == "thread-fails") leave_no_room_for_a_thread_stack();
  const int code = tovane::lib::run_with(std::move(options));
  std::fflush(nullptr);
  std::_Exit(code);
}
