#pragma once
// The program's run function: registers the plugins, the seven managed states and the callbacks
// in their order, creates the application context on a thread with an 8 MiB stack, builds the
// application and runs its event loop.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "framework/app_context.hpp"
#include "framework/backend.hpp"
#include "framework/builder.hpp"
#include "hub/proxy/team_runtime.hpp"

namespace tovane::lib {

// Makes the application context; runs on the context thread. The team runtime lets the access
// check know the team proxy's origin at call time.
using context_factory = std::function<tovane::result<framework::app_context>(std::shared_ptr<const hub::TeamRuntime>)>;

struct run_options {
  std::vector<std::string> args;  // the command line, the program's path first
  std::function<tovane::result<std::unique_ptr<framework::backend>>()> make_backend;
  context_factory make_context;
};

// The builder with every registration of the shell in order; the single-instance plugin only
// when no profile is selected.
framework::builder make_builder(bool single_instance, std::vector<std::string> args,
                                std::shared_ptr<hub::TeamRuntime> team);

// Runs make on a thread of its own with an 8 MiB stack and waits for it. Fails with
// "unable to create thread with 8MiB stack: {error}" or with the line that says the generated
// application context failed during creation.
tovane::result<framework::app_context> create_context(const context_factory& make,
                                                      std::shared_ptr<const hub::TeamRuntime> team);

// The whole program: answers the exit code (0 after a hand-over to a running instance, the
// loop's code, or 101 for a failed start-up, whose line is on standard error).
int run_with(run_options options);

// The real program's options: this platform's backend and the embedded application manifest.
run_options default_options(int argc, char** argv);

}  // namespace tovane::lib
