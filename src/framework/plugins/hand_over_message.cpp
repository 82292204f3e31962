/*
 * Turns a start's arguments and working folder into one line of JSON and back. Writing fails on
 * the first text that is not UTF-8, while reading tolerates odd fields as long as "args" is an
 * array.
 */
#include "framework/plugins/hand_over_message.hpp"

#include "base/utf8.hpp"
#include "json/member.hpp"
#include "json/reader.hpp"
#include "json/value.hpp"

namespace tovane::framework {

tovane::result<std::string> write_hand_over(const hand_over_message& message) {
  for (std::size_t i = 0; i < message.args.size(); ++i)
    if (!utf8::is_valid(message.args[i]))
      return tovane::fail("argument " + std::to_string(i) + " is not UTF-8 text and cannot be handed over");
  if (!utf8::is_valid(message.cwd))
    return tovane::fail("the working folder is not UTF-8 text and cannot be handed over");
  // JSON escapes line feeds inside strings, so one within an argument cannot be taken for the
  // closing one.
  return json::value{{"args", message.args}, {"cwd", message.cwd}}.dump() + "\n";
}

std::optional<hand_over_message> read_hand_over(std::string_view text) {
  // A byte-order mark before the message has always been passed over here.
  constexpr std::string_view byte_order_mark = "\xEF\xBB\xBF";
  if (text.starts_with(byte_order_mark)) text.remove_prefix(byte_order_mark.size());
  const auto message = json::parse_strict(text);
  if (!message) return std::nullopt;
  const json::value* args = json::find_member(*message, "args");
  if (args == nullptr || !args->is_array()) return std::nullopt;
  hand_over_message out;
  // Skipped elements close the gap: ["a", 5, "b"] gives two arguments, with "b" at index 1.
  for (const auto& a : *args)
    if (a.is_string()) out.args.push_back(a.get<std::string>());
  out.cwd = json::string_member(*message, "cwd").value_or("");
  return out;
}

}  // namespace tovane::framework
