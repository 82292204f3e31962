/*
 * Checks the kind of a JSON value before copying it into a record field, and words the error when
 * the kind is wrong. The readers leave the target field unchanged on failure.
 */
#include "config/json_kinds.hpp"

#include "json/tree.hpp"

namespace tovane::config::detail {
namespace {

failure<std::string> wrong_kind(const json::value& v, std::string_view expected, std::string_view key) {
  // For a flag "own" that holds another kind, the text ends in "expected a boolean for `own`".
  return fail(invalid_type(v, expected) + " for `" + std::string(key) + "`");
}

}  // namespace

std::string invalid_type(const json::value& v, std::string_view expected) {
  return "invalid type: " + json::describe_unexpected(v) + ", expected " + std::string(expected);
}

result<void> read_text(const json::value& v, std::string& out, std::string_view key) {
  if (!v.is_string()) return wrong_kind(v, "a string", key);
  out = v.get<std::string>();
  return {};
}

result<void> read_optional_text(const json::value& v, std::optional<std::string>& out, std::string_view key) {
  if (v.is_null()) {
    // Clears a value the field may already hold.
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
