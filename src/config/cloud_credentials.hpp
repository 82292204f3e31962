#pragma once
// The protected form of the waiting cloud credentials in the record's slot: an object whose one
// member "__tovane_protected__" holds the value's compact JSON sealed for the user.

#include "base/result.hpp"
#include "json/value.hpp"

namespace tovane::config {

// The slot's stored form of a value: null stays null, anything else is sealed. Fails when the
// value cannot be protected; nothing is then to be stored.
result<json::value> protect_slot_value(const json::value& plain);

// The value a page is answered for the slot: a protected form opened, any other value as it is.
// Fails when a protected form cannot be opened (made for another user, or damaged).
result<json::value> unprotect_slot_value(const json::value& stored);

}  // namespace tovane::config
