/*
 * Builds the script and the texts that go to a page, and reads the page's messages in two stages.
 * parse_bridge_call checks the envelope and leaves the arguments as text, so a caller can reject
 * the call before parse_call_arguments reads them.
 */
#include "framework/bridge.hpp"

#include "json/member.hpp"
#include "json/reader.hpp"

#include <array>
#include <random>
#include <string>

namespace tovane::framework {
namespace detail {
extern const std::string_view bridge_js_source;
}

namespace {

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  // The search resumes behind the inserted text, so a replacement that contains the placeholder is
  // not replaced again. The placeholder must not be empty, or the loop would not end.
  for (auto pos = text.find(from); pos != std::string::npos; pos = text.find(from, pos + to.size()))
    text.replace(pos, from.size(), to);
}

}  // namespace

std::string bridge_message_text(const json::value& message) {
  return message.dump(-1, ' ', true, json::value::error_handler_t::replace);
}

std::string bridge_script(std::string_view token) {
  std::string script(detail::bridge_js_source);
  replace_all(script, "__TOVANE_BRIDGE_TOKEN__", token);
  replace_all(script, "__TOVANE_BRIDGE_HANDLER__", bridge_handler_name);
  replace_all(script, "__TOVANE_BRIDGE_MAX_BYTES__", std::to_string(max_message_bytes));
  return script;
}

std::string bridge_delivery_script(std::string_view json_text) {
  // The text is pasted in as a JavaScript expression, so it must be valid JSON. A page without the
  // receiver ignores the call.
  return "window.__TOVANE_SHELL_RECEIVE__&&window.__TOVANE_SHELL_RECEIVE__(" + std::string(json_text) + ");";
}

tovane::result<bridge_call> parse_bridge_call(std::string_view text) {
  if (text.size() > max_message_bytes) {
    return tovane::fail("bridge message of " + std::to_string(text.size()) + " bytes is longer than the " +
                        std::to_string(max_message_bytes) + " allowed");
  }
  // The envelope is flat; its arguments stay text until the depth-limited read.
  json::parse_options flat;
  // {"args":"{}"} passes, while {"args":{}} nests one level too deep and is refused.
  flat.max_depth = 1;
  auto parsed = json::parse_strict(text, flat);
  if (!parsed || !parsed->is_object()) return tovane::fail("bridge message is not a flat JSON object");
  const json::value& v = *parsed;
  auto token = json::string_member(v, "token");
  if (!token) return tovane::fail("bridge message without token");
  const json::value* id = json::find_member(v, "id");
  if (id == nullptr || !id->is_number_integer() || id->get<std::int64_t>() < 0)
    return tovane::fail("bridge message without id");
  auto cmd = json::string_member(v, "cmd");
  if (!cmd) return tovane::fail("bridge message without command");
  auto args = json::string_member(v, "args");
  if (!args) return tovane::fail("bridge message without arguments");
  return bridge_call{std::move(*token), static_cast<std::uint64_t>(id->get<std::int64_t>()), std::move(*cmd),
                     std::move(*args)};
}

tovane::result<json::value> parse_call_arguments(std::string_view text) {
  json::parse_options options;
  options.max_depth = max_argument_depth;
  return json::parse_strict(text, options);
}

std::string make_bridge_token() {
  std::random_device rd;
  static constexpr char hex[] = "0123456789abcdef";
  std::string token;
  for (int i = 0; i < 8; ++i) {
    const auto word = rd();
    // Takes the lowest four bits first, so 0x1A2B3C4D gives "d4c3b2a1"; eight words make 64
    // characters.
    for (int shift = 0; shift < 32; shift += 4) token += hex[(word >> shift) & 0xF];
  }
  return token;
}

}  // namespace tovane::framework
