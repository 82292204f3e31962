/*
 * Walks JSON values recursively to measure nesting, to rebuild them with object members in byte
 * order, and to put a value's kind into words. The functions share no state and leave their
 * argument unchanged; sorting returns a separate value. Both walks go one call deeper per level,
 * so stack use grows with nesting.
 */
#include "json/tree.hpp"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace tovane::json {

int depth_of(const value& v) {
  if (!v.is_structured()) return 0;
  int deepest = 0;
  for (const auto& child : v) deepest = std::max(deepest, depth_of(child));
  // For [[1], 2] the inner array gives 1 and the scalar 0, so the result is 2. An empty array has
  // no children and gives 1.
  return deepest + 1;
}

value with_sorted_members(const value& v) {
  if (v.is_array()) {
    value out = value::array();
    for (const auto& element : v) out.push_back(with_sorted_members(element));
    return out;
  }
  if (!v.is_object()) return v;
  std::vector<std::pair<std::string, const value*>> members;
  members.reserve(v.size());
  // Sorting moves only names and pointers, not subtrees. The pointers stay valid because v is not
  // changed before they are read.
  for (const auto& [key, member] : v.items()) members.emplace_back(key, &member);
  // std::string compares as unsigned bytes (char_traits<char>::compare uses memcmp order).
  std::sort(members.begin(), members.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  // The names of an object are unique, so they go in without the object's own search by name.
  value out = value::object();
  auto& object = out.get_ref<value::object_t&>();
  object.reserve(members.size());
  for (const auto& [key, member] : members) object.emplace_back(key, with_sorted_members(*member));
  return out;
}

std::string describe_unexpected(const value& v) {
  switch (v.type()) {
    case value::value_t::null: return "null";
    case value::value_t::boolean: return "boolean `" + v.dump() + "`";
    case value::value_t::number_integer:
    case value::value_t::number_unsigned: return "integer `" + v.dump() + "`";
    case value::value_t::number_float: return "floating point `" + v.dump() + "`";
    case value::value_t::string: return "string " + v.dump();
    case value::value_t::array: return "sequence";
    case value::value_t::object: return "map";
    default: return "value";
  }
}

}  // namespace tovane::json
