#include "framework/plugins/hand_over_message.hpp"

#include "base/utf8.hpp"
#include "json/value.hpp"

namespace tovane::framework {

tovane::result<std::string> write_hand_over(const hand_over_message& message) {
  for (std::size_t i = 0; i < message.args.size(); ++i)
    if (!utf8::is_valid(message.args[i]))
      return tovane::fail("argument " + std::to_string(i) + " is not UTF-8 text and cannot be handed over");
  if (!utf8::is_valid(message.cwd))
    return tovane::fail("the working folder is not UTF-8 text and cannot be handed over");
  return json::value{{"args", message.args}, {"cwd", message.cwd}}.dump() + "\n";
}

std::optional<hand_over_message> read_hand_over(std::string_view text) {
  const json::value message = json::value::parse(text, nullptr, false);
  if (!message.is_object() || !message.contains("args") || !message["args"].is_array()) return std::nullopt;
  hand_over_message out;
  for (const auto& a : message["args"])
    if (a.is_string()) out.args.push_back(a.get<std::string>());
  if (message.contains("cwd") && message["cwd"].is_string()) out.cwd = message["cwd"].get<std::string>();
  return out;
}

}  // namespace tovane::framework
