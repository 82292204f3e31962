#pragma once
// The app handle for Ollama tests: the kit's test app for the runtime, the blocking pool and the
// clock, the two Ollama states, recorded progress events and a hook that runs inside an emission.

#include <sys/mount.h>
#include <sys/vfs.h>

#include <linux/magic.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/test_app.hpp"
#include "common/private_namespace.hpp"
#include "net/run_sync.hpp"
#include "ollama/ollama_runtime.hpp"
#include "ollama_install/install_progress.hpp"
#include "ollama_install/install_runtime.hpp"

namespace tovane::test {

class ollama_test_app final : public framework::app {
 public:
  explicit ollama_test_app(double clock_speed = 1.0) : inner_(clock_speed) {}

  ollama::OllamaRuntime& ollama() { return ollama_; }
  ollama_install::OllamaInstallRuntime& install() { return install_; }

  void emit(std::string_view event, const json::value& payload) override {
    std::function<void(const json::value&)> hook;
    {
      std::lock_guard lock(mutex_);
      if (event == ollama_install::install_progress_event) progress_.push_back(payload);
      hook = hook_;
    }
    if (hook) hook(payload);
  }
  boost::asio::any_io_executor executor() override { return inner_.executor(); }
  bool on_runtime_thread() override { return inner_.on_runtime_thread(); }
  boost::asio::any_io_executor blocking_executor() override { return inner_.blocking_executor(); }
  const tovane::clock& clock() const override { return inner_.clock(); }
  void post_main(std::function<void()> task) override { inner_.post_main(std::move(task)); }

  // Runs hook(payload) inside every progress emission, on the emitting thread.
  void on_progress(std::function<void(const json::value&)> hook) {
    std::lock_guard lock(mutex_);
    hook_ = std::move(hook);
  }
  std::vector<json::value> progress() const {
    std::lock_guard lock(mutex_);
    return progress_;
  }
  // The progress events as "phase percent detail" lines.
  std::vector<std::string> progress_lines() const {
    std::vector<std::string> lines;
    for (const auto& p : progress())
      lines.push_back(p["phase"].get<std::string>() + " " + p["percent"].dump() + " " + p["detail"].get<std::string>());
    return lines;
  }

  // Runs a coroutine on the app's runtime and waits for its result.
  template <class T>
  T run(boost::asio::awaitable<T> task) {
    return kit::run_sync(executor(), std::move(task));
  }

 protected:
  void* find_state(std::type_index type) override {
    if (type == std::type_index(typeid(ollama::OllamaRuntime))) return &ollama_;
    if (type == std::type_index(typeid(ollama_install::OllamaInstallRuntime))) return &install_;
    return nullptr;
  }

 private:
  kit::test_app inner_;
  ollama::OllamaRuntime ollama_;
  ollama_install::OllamaInstallRuntime install_;
  mutable std::mutex mutex_;
  std::vector<json::value> progress_;
  std::function<void(const json::value&)> hook_;
};

using kit::in_private_namespace;

// Mounts an empty tmpfs of this size over a folder; true on success. Refuses (false) outside a
// private namespace, where the mount would cover the machine's own folder.
inline bool mount_scratch(const std::filesystem::path& dir, const std::string& size = "16m") {
  if (!in_private_namespace()) return false;
  std::filesystem::create_directories(dir);
  const std::string options = "size=" + size + ",mode=0755";
  return ::mount("tmpfs", dir.c_str(), "tmpfs", 0, options.c_str()) == 0;
}

// Empties a folder that mount_scratch mounted; a folder that is not a scratch file system inside the
// private namespace is never touched, so a test run outside the runner cannot harm the machine.
inline void clear_scratch(const std::filesystem::path& dir) {
  struct statfs info {};
  if (!in_private_namespace() || ::statfs(dir.c_str(), &info) != 0 || info.f_type != TMPFS_MAGIC) return;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) std::filesystem::remove_all(entry.path(), ec);
}

}  // namespace tovane::test
