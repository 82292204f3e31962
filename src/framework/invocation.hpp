#pragma once
// A command call from a page as the invoke handler receives it, and the channel of its one answer.

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "framework/caller_page.hpp"
#include "framework/command_result.hpp"
#include "json/value.hpp"

namespace tovane::framework {

// Carries the one answer of a call back to the calling page. Copyable; only the first send counts.
// Any thread. An answer for a page that has gone (the window closed or loaded another document) is
// dropped.
class reply_channel {
 public:
  reply_channel() = default;
  explicit reply_channel(std::function<void(command_result)> deliver)
      : state_(std::make_shared<state>(std::move(deliver))) {}

  void send(command_result answer) const {
    if (!state_ || state_->sent.exchange(true)) return;
    state_->deliver(std::move(answer));
  }
  bool sent() const { return state_ && state_->sent.load(); }

 private:
  struct state {
    explicit state(std::function<void(command_result)> d) : deliver(std::move(d)) {}
    std::function<void(command_result)> deliver;
    std::atomic<bool> sent{false};
  };
  std::shared_ptr<state> state_;
};

struct invocation {
  std::string command;       // the name as the page sent it
  json::value args;          // the page's argument value: normally an object, but any JSON value
  std::string window_label;  // the calling window
  std::string page_url;      // the calling page's URL at the time of the call
  reply_channel reply;
  std::string args_text;  // the argument value as the page wrote it, for readers with stricter rules
  caller_page caller;     // what the access check found out about the calling page
};

}  // namespace tovane::framework
