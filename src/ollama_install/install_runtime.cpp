#include "ollama_install/install_runtime.hpp"

#include <system_error>

namespace tovane::ollama_install {

bool OllamaInstallRuntime::try_begin() {
  std::lock_guard lock(run_mutex_);
  if (running_) return false;
  running_ = true;
  return true;
}

void OllamaInstallRuntime::end() {
  std::lock_guard lock(run_mutex_);
  running_ = false;
}

void OllamaInstallRuntime::request_cancel(const std::optional<std::filesystem::path>& staging) {
  cancel.exchange(true);
  std::lock_guard lock(run_mutex_);
  if (running_ || !staging) return;
  std::error_code ignored;
  std::filesystem::remove_all(*staging, ignored);
}

}  // namespace tovane::ollama_install
