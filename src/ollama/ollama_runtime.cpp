#include "ollama/ollama_runtime.hpp"

#include <utility>

namespace tovane::ollama {

std::string ollama_address(framework::app& app) {
  auto* runtime = app.try_state<OllamaRuntime>();
  return runtime ? runtime->address : std::string(ollama_default_address);
}

bool ollama_child_held(framework::app& app) {
  auto* runtime = app.try_state<OllamaRuntime>();
  if (!runtime) return false;
  return runtime->child.lock()->has_value();
}

void stop_started_ollama(framework::app& app) {
  auto* runtime = app.try_state<OllamaRuntime>();
  if (!runtime) return;
  auto record = runtime->child.lock();
  // The record is cleared first, so a failed kill or wait still leaves it empty.
  std::optional<platform::child_process> child = std::exchange(*record, std::nullopt);
  if (child) child->kill_and_reap();
}

}  // namespace tovane::ollama
