#pragma once
// The page bridge: the global object window.__TOVANE_SHELL__ that every top-frame document gets
// before its own scripts, and the messages between it and the framework.
//
// Page to shell: {"token", "id", "cmd", "args"} where args is the JSON text of the arguments.
// Shell to page: {"kind":"reply","id","ok","value"} and {"kind":"event","event","payload"}.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "json/reader.hpp"
#include "json/value.hpp"

namespace tovane::framework {

inline constexpr std::string_view bridge_global = "__TOVANE_SHELL__";
inline constexpr std::string_view bridge_handler_name = "tovane_bridge";
// The arguments object and below it the depth the settings reader accepts, so anything a command
// saves loads again.
inline constexpr int max_argument_depth = json::max_depth + 1;
// The longest page-to-shell message read, in bytes: far above any settings record a page saves,
// and short enough that reading one keeps the window responsive. Longer ones are dropped unread.
inline constexpr std::size_t max_message_bytes = 16 * 1024 * 1024;

// The bridge script for one window; its messages carry the token, which only that window's top
// frame knows.
std::string bridge_script(std::string_view token);

// A shell-to-page message as compact JSON that is also a safe JavaScript expression (ASCII only,
// so U+2028/U+2029 and every other character reach the page as escapes).
std::string bridge_message_text(const json::value& message);

// The JavaScript that hands one shell-to-page message to the bridge of the current document.
std::string bridge_delivery_script(std::string_view json_text);

struct bridge_call {
  std::string token;
  std::uint64_t id = 0;
  std::string command;
  std::string args_text;
};

// Reads a page-to-shell message, its arguments left as text; fails when it is not one or when it is
// longer than max_message_bytes, which is then not read at all.
tovane::result<bridge_call> parse_bridge_call(std::string_view text);

// Reads a call's argument text within max_argument_depth; fails with the reason.
tovane::result<json::value> parse_call_arguments(std::string_view text);

// A fresh random token for a window's bridge.
std::string make_bridge_token();

}  // namespace tovane::framework
