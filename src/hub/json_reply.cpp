/*
 * Reads replies leniently: text that is not JSON becomes a JSON string, so a successful status
 * never fails over its body. Other statuses become a labelled error text.
 */
#include "hub/json_reply.hpp"

#include "json/member.hpp"
#include "json/reader.hpp"
#include "json/tree.hpp"
#include "json/writer.hpp"
#include "net/reply_text.hpp"

namespace tovane::hub {

json::value reply_value(const net::http_reply& reply) {
  const std::string text = net::read_reply_text(reply).value_or(std::string());
  auto parsed = json::parse_strict(text);
  if (!parsed) return json::value(text);
  return json::with_sorted_members(*parsed);
}

framework::command_result read_json_reply(const net::http_reply& reply, std::string_view label) {
  const unsigned status = reply.response.status;
  json::value value = reply_value(reply);
  if (net::is_success(status)) return value;
  // Stays empty without an "error" member. An object is written out, so {"error":{"type":"x"}}
  // with status 400 ends in 400 {"type":"x"}.
  std::string message;
  if (const json::value* error = json::find_member(value, "error"))
    message = error->is_string() ? error->get<std::string>() : json::write_compact(*error);
  return framework::command_error(std::string(label) + ": " + std::to_string(status) + " " + message);
}

}  // namespace tovane::hub
