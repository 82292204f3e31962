#include "ollama/ollama_runtime.hpp"

namespace tovane::ollama {

std::string ollama_address(framework::app& app) {
  auto* runtime = app.try_state<OllamaRuntime>();
  return runtime ? runtime->address : std::string(ollama_default_address);
}

bool ollama_child_held(framework::app& app) {
  auto* runtime = app.try_state<OllamaRuntime>();
  if (!runtime) return false;
  std::lock_guard lock(runtime->child_mutex);
  return runtime->child.has_value();
}

void stop_started_ollama(framework::app& app) {
  auto* runtime = app.try_state<OllamaRuntime>();
  if (!runtime) return;
  std::lock_guard lock(runtime->child_mutex);
  // The record is cleared first, so a failed kill or wait still leaves it empty.
  std::optional<platform::child_process> child = std::move(runtime->child);
  runtime->child.reset();
  if (child) child->kill_and_reap();
}

}  // namespace tovane::ollama
