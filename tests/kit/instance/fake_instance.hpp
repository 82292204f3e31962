#pragma once
// A stand-in for a running instance at a single-instance socket path: it listens there and
// answers each start in one fixed way. It stops by itself when destroyed.

#include <sys/types.h>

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
  // With owner, a child process of that user listens and serves, so that the socket's peer is
  // that user (the test must run as root).
  fake_instance(const std::filesystem::path& path, behaviour how, char answer = 0,
                std::optional<uid_t> owner = std::nullopt);
  ~fake_instance();
  fake_instance(const fake_instance&) = delete;
  fake_instance& operator=(const fake_instance&) = delete;

 private:
  void serve();
  // Becomes owner, listens, tells the parent through ready, then serves until stopped.
  [[noreturn]] void serve_as(uid_t owner, int ready);

  behaviour how_;
  char answer_;
  int listening_ = -1;
  int stop_[2] = {-1, -1};
  std::thread thread_;
  pid_t child_ = -1;
};

}  // namespace tovane::kit
