/*
 * Looks up members without throwing: a value that is no object, a missing name and, for
 * string_member, another type all come back as nothing found.
 */
#include "json/member.hpp"

namespace tovane::json {

const value* find_member(const value& object, std::string_view name) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(name);
  return it == object.end() ? nullptr : &*it;
}

std::optional<std::string> string_member(const value& object, std::string_view name) {
  const value* member = find_member(object, name);
  if (member == nullptr || !member->is_string()) return std::nullopt;
  return member->get<std::string>();
}

}  // namespace tovane::json
