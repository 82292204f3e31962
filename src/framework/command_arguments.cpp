/*
 * Checks a page's JSON arguments against a command's list of specs and copies out the values.
 * read_arguments looks up each spec's name, lets fits() judge the JSON type and words the first
 * failure, so later specs are not looked at.
 */
#include "framework/command_arguments.hpp"

#include "framework/call_errors.hpp"
#include "json/member.hpp"
#include "json/tree.hpp"

namespace tovane::framework {
namespace {

// Covers the kinds with a fixed wording. A record's text needs its own name, so read_arguments
// builds that one.
std::string_view expected(const arg_spec& spec) {
  switch (spec.kind) {
    case arg_kind::text: return "a string";
    case arg_kind::flag: return "a boolean";
    default: return "";
  }
}

bool fits(const arg_spec& spec, const json::value& v) {
  switch (spec.kind) {
    case arg_kind::text: return v.is_string();
    case arg_kind::flag: return v.is_boolean();
    // A record comes as an object or as an array of its fields in order; its reader checks the rest.
    case arg_kind::record: return v.is_object() || v.is_array();
    case arg_kind::any_json:
    case arg_kind::optional_json: return true;
  }
  return false;
}

}  // namespace

// The result has one slot per spec in the same order, so slot i belongs to specs[i]. With specs
// "a" (text) and "b" (optional_json), {"a":"x"} gives "x" and an empty slot, while {"b":1} fails
// on "a".
tovane::result<std::vector<std::optional<json::value>>> read_arguments(std::string_view command,
                                                                       const json::value& args,
                                                                       const std::vector<arg_spec>& specs) {
  std::vector<std::optional<json::value>> values;
  for (const auto& spec : specs) {
    const json::value* member = json::find_member(args, spec.name);
    if (member == nullptr) {
      if (spec.kind == arg_kind::optional_json) {
        values.emplace_back(std::nullopt);
        continue;
      }
      return tovane::fail(invalid_args_text(
          command, spec.name, "command " + std::string(command) + " missing required key " + std::string(spec.name)));
    }
    if (!fits(spec, *member)) {
      const std::string want =
          spec.kind == arg_kind::record ? "struct " + std::string(spec.record_name) : std::string(expected(spec));
      return tovane::fail(invalid_args_text(
          command, spec.name, "invalid type: " + json::describe_unexpected(*member) + ", expected " + want));
    }
    // Copied, so the values do not depend on args staying alive.
    values.emplace_back(*member);
  }
  return values;
}

}  // namespace tovane::framework
