/*
 * Assembles the application, starts it and turns the outcome into an exit code. run_with makes one
 * team runtime and shares it between the managed states and the context factory, so both see the
 * same object. Context, build and event loop follow in that order, each needing the one before.
 * Failures come back as results, and run_with prints their line.
 */
#include "lib/run.hpp"

#include <pthread.h>

#include <cstdio>
#include <exception>

#include "base/os_error.hpp"
#include "lib/installer_runtime.hpp"
#include "config/profile.hpp"
#include "engine/engine_runtime.hpp"
#include "framework/plugins/deep_link.hpp"
#include "framework/plugins/global_shortcut.hpp"
#include "framework/plugins/opener.hpp"
#include "framework/plugins/process.hpp"
#include "framework/plugins/single_instance.hpp"
#include "framework/plugins/updater.hpp"
#include "lib/dispatcher.hpp"
#include "lib/setup.hpp"
#include "lib/shell_events.hpp"
#include "menu/menu_runtime.hpp"
#include "ollama/ollama_runtime.hpp"
#include "ollama_install/install_runtime.hpp"
#include "update/update_runtime.hpp"

namespace tovane::lib {
namespace {

constexpr std::size_t context_stack_size = 8 * 1024 * 1024;

void write_stderr_line(const std::string& text) {
  const std::string line = text + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
}

// Shared with the context thread by address; it lives on create_context's stack, which holds only
// because that function joins the thread. If made is still empty after the join, the factory threw
// and crash has the text.
struct context_job {
  const context_factory* make;
  std::shared_ptr<const hub::TeamRuntime> team;
  std::optional<tovane::result<framework::app_context>> made;
  std::string crash;
};

void* create_context_thread(void* arg) {
  auto* job = static_cast<context_job*>(arg);
  // An exception that left the thread's start function would end the process, so each one is
  // turned into text here.
  try {
    job->made.emplace((*job->make)(job->team));
  } catch (const std::exception& e) {
    job->crash = e.what();
  } catch (...) {
    job->crash = "unknown error";
  }
  return nullptr;
}

}  // namespace

framework::builder make_builder(bool single_instance, std::vector<std::string> args,
                                std::shared_ptr<hub::TeamRuntime> team) {
  framework::builder b;
  b.arguments(std::move(args));
  if (single_instance) b.plugin(std::make_unique<framework::single_instance_plugin>(on_second_instance));
  b.plugin(std::make_unique<framework::opener_plugin>());
  b.plugin(std::make_unique<framework::deep_link_plugin>());
  b.manage<menu::MenuRuntime>();
  b.plugin(std::make_unique<framework::process_plugin>());
  b.plugin(std::make_unique<framework::updater_plugin>());
  b.plugin(std::make_unique<framework::global_shortcut_plugin>());
  b.manage<engine::EngineRuntime>();
  b.manage(std::move(team));
  b.manage<ollama::OllamaRuntime>();
  b.manage<ollama_install::OllamaInstallRuntime>();
  b.manage<lib::InstallerRuntime>();
  b.manage<update::UpdateRuntime>();
  b.on_window_event(on_window_event);
  b.invoke_handler(invoke_handler());
  b.setup(on_setup);
  return b;
}

tovane::result<framework::app_context> create_context(const context_factory& make,
                                                      std::shared_ptr<const hub::TeamRuntime> team) {
  context_job job{&make, std::move(team), std::nullopt, {}};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, context_stack_size);
  pthread_t thread;
  // pthread_create returns its error number instead of setting errno, so err itself goes into the
  // message.
  const int err = pthread_create(&thread, &attr, create_context_thread, &job);
  pthread_attr_destroy(&attr);
  if (err != 0) return tovane::fail("unable to create thread with 8MiB stack: " + tovane::os_error_text(err));
  pthread_setname_np(thread, "context-create");
  // After the join the thread's writes to job are visible, and nothing else uses it any more.
  pthread_join(thread, nullptr);
  if (!job.made) return tovane::fail("the generated application context failed during creation: " + job.crash);
  // The outer optional tells whether the factory returned at all, the inner result whether it
  // succeeded.
  if (!*job.made) return tovane::fail("the generated application context failed during creation: " + job.made->error());
  // The move is needed: *job.made is not a plain local variable, so returning it alone would copy.
  return std::move(*job.made);
}

int run_with(run_options options) {
  auto team = std::make_shared<hub::TeamRuntime>();
  // With a profile selected the single-instance plugin is left out, so such a start is not handed
  // over through it.
  auto b = make_builder(!config::read_profile_name().has_value(), options.args, team);
  auto context = create_context(options.make_context, team);
  if (!context) {
    write_stderr_line(context.error());
    return 101;
  }
  // The backend (and with it the display) is made only once no running instance took this start.
  auto built = b.build(std::move(*context), options.make_backend);
  if (!built) {
    write_stderr_line("error while building Tovane desktop: " + built.error());
    return 101;
  }
  if (!*built) return 0;  // handed to the running instance
  return (*built)->run(on_run_event);
}

}  // namespace tovane::lib
