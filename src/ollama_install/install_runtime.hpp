#pragma once
// OllamaInstallRuntime, the managed state of the managed Ollama install: the cancel flag, the one
// install that may run at a time, and the allowed download sources.

#include <atomic>
#include <filesystem>
#include <optional>

#include "base/guarded.hpp"
#include "ollama_install/download_source.hpp"

namespace tovane::ollama_install {

class OllamaInstallRuntime {
 public:
  // Set by ollama_install_cancel; cleared when an install passes its source check.
  std::atomic<bool> cancel{false};
  // Allowed download prefixes; fixed in the program, set by tests before the first install.
  download_sources sources;

  // Claims the one install slot; false while another install runs. Any thread.
  bool try_begin();
  // Gives the slot back. Any thread.
  void end();
  // Sets cancel; removes staging at once when no install runs, else leaves it to the running
  // install (which removes it as it fails or after its swap), so a cancel never breaks a swap.
  void request_cancel(const std::optional<std::filesystem::path>& staging);

 private:
  // Whether an install holds the slot.
  guarded<bool> running_;
};

// Holds the install slot for one install; gives it back on destruction.
class install_slot {
 public:
  explicit install_slot(OllamaInstallRuntime& runtime) : runtime_(runtime.try_begin() ? &runtime : nullptr) {}
  ~install_slot() {
    if (runtime_) runtime_->end();
  }
  install_slot(const install_slot&) = delete;
  install_slot& operator=(const install_slot&) = delete;
  explicit operator bool() const { return runtime_ != nullptr; }

 private:
  OllamaInstallRuntime* runtime_;
};

}  // namespace tovane::ollama_install
