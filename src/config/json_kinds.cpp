#include "config/json_kinds.hpp"

namespace tovane::config::detail {
namespace {

std::string unexpected(const json::value& v) {
  switch (v.type()) {
    case json::value::value_t::null: return "null";
    case json::value::value_t::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case json::value::value_t::number_integer:
    case json::value::value_t::number_unsigned: return "integer `" + v.dump() + "`";
    case json::value::value_t::number_float: return "floating point `" + v.dump() + "`";
    case json::value::value_t::string: return "string " + v.dump();
    case json::value::value_t::array: return "sequence";
    case json::value::value_t::object: return "map";
    default: return "value";
  }
}

failure<std::string> wrong_kind(const json::value& v, std::string_view expected, std::string_view key) {
  return fail(invalid_type(v, expected) + " for `" + std::string(key) + "`");
}

}  // namespace

std::string invalid_type(const json::value& v, std::string_view expected) {
  return "invalid type: " + unexpected(v) + ", expected " + std::string(expected);
}

result<void> read_text(const json::value& v, std::string& out, std::string_view key) {
  if (!v.is_string()) return wrong_kind(v, "a string", key);
  out = v.get<std::string>();
  return {};
}

result<void> read_optional_text(const json::value& v, std::optional<std::string>& out, std::string_view key) {
  if (v.is_null()) {
    out.reset();
    return {};
  }
  if (!v.is_string()) return wrong_kind(v, "a string or null", key);
  out = v.get<std::string>();
  return {};
}

result<void> read_flag(const json::value& v, bool& out, std::string_view key) {
  if (!v.is_boolean()) return wrong_kind(v, "a boolean", key);
  out = v.get<bool>();
  return {};
}

}  // namespace tovane::config::detail
