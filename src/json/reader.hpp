#pragma once
// The strict JSON reader: exactly one RFC 8259 value, UTF-8 checked first, no byte-order mark,
// a nesting limit, and a caller's rule for repeated member names. Any thread.

#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "json/value.hpp"

namespace tovane::json {

// The deepest nesting of arrays and objects that the program reads or stores (the top level is 1).
inline constexpr int max_depth = 127;

// One step from the top-level value to a nested one: a member name, or an array index.
struct path_step {
  std::string_view key;
  std::size_t index = 0;
  bool is_index = false;
};

struct parse_options {
  int max_depth = json::max_depth;
  // Decides a member name that occurs twice in one object at the given path: true rejects the
  // text, false (and no rule at all) keeps the last value.
  std::function<bool(std::span<const path_step> object_path, std::string_view name)> refuse_duplicate;
};

// Reads one JSON value surrounded only by space, tab, line feed and carriage return. Failures
// are texts that end with " at line L column C".
result<value> parse_strict(std::string_view text, const parse_options& options = {});

}  // namespace tovane::json
