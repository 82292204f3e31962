#pragma once
// Reading a command's named arguments from the JSON value a page sent, with the exact texts of
// a missing or mistyped argument. Pure; any thread.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "json/value.hpp"

namespace tovane::framework {

enum class arg_kind {
  text,           // a JSON string
  flag,           // true or false
  any_json,       // any value, null included; required
  optional_json,  // any value; absent when missing
  record,         // a JSON object read as a named record (its reader checks the members)
};

struct arg_spec {
  std::string_view name;
  arg_kind kind;
  std::string_view record_name = {};  // for records: "AppConfig", "InstallArgs"
};

// Reads the arguments in order; the first that is missing or of the wrong type fails the call
// with its text. A value other than an object counts as no arguments at all.
tovane::result<std::vector<std::optional<json::value>>> read_arguments(std::string_view command,
                                                                       const json::value& args,
                                                                       const std::vector<arg_spec>& specs);

}  // namespace tovane::framework
