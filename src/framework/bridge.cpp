#include "framework/bridge.hpp"

#include <array>
#include <random>

namespace tovane::framework {
namespace detail {
extern const std::string_view bridge_js_source;
}

namespace {

void replace_all(std::string& text, std::string_view from, std::string_view to) {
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
  return script;
}

std::string bridge_delivery_script(std::string_view json_text) {
  return "window.__TOVANE_SHELL_RECEIVE__&&window.__TOVANE_SHELL_RECEIVE__(" + std::string(json_text) + ");";
}

tovane::result<bridge_call> parse_bridge_call(std::string_view text) {
  // The envelope is flat; its arguments stay text until the depth-limited read.
  json::value v = json::value::parse(text, nullptr, false);
  if (v.is_discarded() || !v.is_object()) return tovane::fail("bridge message is not a JSON object");
  const auto token = v.find("token");
  const auto id = v.find("id");
  const auto cmd = v.find("cmd");
  const auto args = v.find("args");
  if (token == v.end() || !token->is_string()) return tovane::fail("bridge message without token");
  if (id == v.end() || !id->is_number_unsigned()) return tovane::fail("bridge message without id");
  if (cmd == v.end() || !cmd->is_string()) return tovane::fail("bridge message without command");
  if (args == v.end() || !args->is_string()) return tovane::fail("bridge message without arguments");
  return bridge_call{token->get<std::string>(), id->get<std::uint64_t>(), cmd->get<std::string>(),
                     args->get<std::string>()};
}

tovane::result<json::value> parse_call_arguments(std::string_view text) {
  bool too_deep = false;
  const json::value::parser_callback_t limit = [&too_deep](int depth, json::value::parse_event_t event, json::value&) {
    if ((event == json::value::parse_event_t::object_start || event == json::value::parse_event_t::array_start) &&
        depth >= max_argument_depth)
      too_deep = true;
    return !too_deep;
  };
  json::value v;
  try {
    v = json::value::parse(text, limit, true);
  } catch (const json::value::exception& e) {
    return tovane::fail(std::string(e.what()));
  }
  if (too_deep) return tovane::fail("arguments nest deeper than " + std::to_string(max_argument_depth) + " levels");
  return v;
}

std::string make_bridge_token() {
  std::random_device rd;
  static constexpr char hex[] = "0123456789abcdef";
  std::string token;
  for (int i = 0; i < 8; ++i) {
    const auto word = rd();
    for (int shift = 0; shift < 32; shift += 4) token += hex[(word >> shift) & 0xF];
  }
  return token;
}

}  // namespace tovane::framework
