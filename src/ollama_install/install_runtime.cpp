#include "ollama_install/install_runtime.hpp"

#include <system_error>

namespace tovane::ollama_install {

bool OllamaInstallRuntime::try_begin() { return !running_.exchange(true); }

void OllamaInstallRuntime::end() { running_.set(false); }

void OllamaInstallRuntime::request_cancel(const std::optional<std::filesystem::path>& staging) {
  cancel.exchange(true);
  // Held while staging is removed, so no install begins before it is gone.
  const auto running = running_.lock();
  if (*running || !staging) return;
  std::error_code ignored;
  std::filesystem::remove_all(*staging, ignored);
}

}  // namespace tovane::ollama_install
