#pragma once
// What a later start sends the running instance over the single-instance socket: one JSON object
// {"args": [...], "cwd": "..."} and a line feed. Pure text functions; any thread.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace tovane::framework {

struct hand_over_message {
  std::vector<std::string> args;  // the program's path first
  std::string cwd;
};

// The bytes a later start sends; fails when an argument or the folder is not UTF-8 text, which
// the message cannot carry unchanged.
tovane::result<std::string> write_hand_over(const hand_over_message& message);

// The message in the bytes received: one JSON object, after an optional byte-order mark, whose
// "args" is an array (elements that are not text are passed over) and whose "cwd" is text (empty
// when absent or not text); none otherwise.
std::optional<hand_over_message> read_hand_over(std::string_view text);

}  // namespace tovane::framework
