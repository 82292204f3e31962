#pragma once
// A stand-in for a running instance at a single-instance socket path: it listens there and
// answers each start in one fixed way. It stops by itself when destroyed.

#include <filesystem>
#include <optional>
#include <thread>

namespace tovane::kit {

class fake_instance {
 public:
  enum class behaviour {
    never_accepts,  // the kernel queues the start; nothing ever reads or answers it
    hangs_up,       // reads the start's message, then closes without an answer
    answers,        // reads the start's message, then writes one byte and closes
  };

  // Binds and listens at path (replacing nothing: the path must be free); throws on failure.
  fake_instance(const std::filesystem::path& path, behaviour how, char answer = 0);
  ~fake_instance();
  fake_instance(const fake_instance&) = delete;
  fake_instance& operator=(const fake_instance&) = delete;

 private:
  void serve();

  behaviour how_;
  char answer_;
  int listening_ = -1;
  int stop_[2] = {-1, -1};
  std::thread thread_;
};

}  // namespace tovane::kit
