/*
 * Wraps a JSON value for storage and unwraps it again. Protecting writes the value as compact
 * text, seals that text and stores it as the single member of an object; unprotecting recognises
 * this shape, then unseals and parses.
 */
#include "config/cloud_credentials.hpp"

#include <string>

#include "json/reader.hpp"
#include "json/tree.hpp"
#include "json/writer.hpp"
#include "platform/data_protection.hpp"

namespace tovane::config {
namespace {

constexpr const char* protected_member = "__tovane_protected__";

bool is_protected_form(const json::value& v) {
  // Exactly one member, holding a string, is required, so an object that merely contains this name
  // among others does not match.
  return v.is_object() && v.size() == 1 && v.contains(protected_member) && v[protected_member].is_string();
}

}  // namespace

result<json::value> protect_slot_value(const json::value& plain) {
  // Null stays null, so an empty slot remains recognisable without unsealing.
  if (plain.is_null()) return json::value(nullptr);
  // Sealed as the record holds opaque values: members in ascending byte order.
  auto sealed = platform::protect(json::write_compact(json::with_sorted_members(plain)));
  if (!sealed) return fail(sealed.error());
  json::value stored = json::value::object();
  stored[protected_member] = std::move(*sealed);
  return stored;
}

result<json::value> unprotect_slot_value(const json::value& stored) {
  // A value in any other shape, null included, is returned unchanged.
  if (!is_protected_form(stored)) return stored;
  auto plain = platform::unprotect(stored[protected_member].get<std::string>());
  if (!plain) return fail(plain.error());
  auto value = json::parse_strict(*plain);
  if (!value) return fail("cannot unprotect the value: " + value.error());
  return std::move(*value);
}

}  // namespace tovane::config
