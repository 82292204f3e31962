#pragma once
// OllamaRuntime, the managed state that records the Ollama daemon this app started, and the
// operations on that record. Its child process is killed and reaped when the state is destroyed.

#include <optional>
#include <string>
#include <string_view>

#include "base/guarded.hpp"
#include "framework/app.hpp"
#include "platform/process.hpp"

namespace tovane::ollama {

// Where the Ollama daemon answers; no setting changes it.
inline constexpr std::string_view ollama_default_address = "http://127.0.0.1:11434";

class OllamaRuntime {
 public:
  // The daemon's base address. Fixed in the program; tests set a loopback fake here before use.
  std::string address{ollama_default_address};

  // The daemon process this app started; set only by ensure_ollama_running, cleared only by
  // stop_started_ollama. Hold its lock only for short steps, never across a network wait.
  guarded<std::optional<platform::child_process>> child;
};

// The daemon's base address: OllamaRuntime's, or the fixed one when the state is missing. Any thread.
std::string ollama_address(framework::app& app);

// True when OllamaRuntime holds a child this app started (alive or not). Any thread.
bool ollama_child_held(framework::app& app);

// Ends the recorded daemon (kill, then wait without a limit) and clears the record; an Ollama this
// app did not start is never touched. Blocks the caller; never fails. Called at exit and by the swap.
void stop_started_ollama(framework::app& app);

}  // namespace tovane::ollama
