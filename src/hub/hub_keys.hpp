#pragma once
// The device keys that team servers issued, by server entry id, in "hub-keys.json" beside
// "config.json": compact JSON sealed with the user's data protection, owner-only, replaced
// through a temporary file. Every call reads or writes the file anew. Any thread; blocking.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "base/result.hpp"

namespace tovane::hub {

using hub_key_map = std::unordered_map<std::string, std::string>;

// The stored keys; a missing, unreadable, foreign or malformed file gives an empty map.
hub_key_map load_hub_keys();

// Writes the map as the whole file. Fails with "geen configuratiemap", a file-system error text,
// or the protection's error text. A file that could not be read is never replaced: an I/O failure
// fails the save with its text, and a foreign or malformed file is set aside as
// "hub-keys.json.unreadable-{unix seconds}" once the new text is sealed, before a non-empty map
// is written (an empty map writes nothing); a failed seal leaves the file where it is.
result<void> save_hub_keys(const hub_key_map& keys);

// Loads, changes and saves the map under one in-process lock, so overlapping writers keep their changes.
result<void> update_hub_keys(const std::function<void(hub_key_map&)>& change);

// The key stored under exactly this id, or none.
std::optional<std::string> hub_key_for(std::string_view id);

// The compact JSON text of a map (the content that gets protected).
std::string hub_keys_text(const hub_key_map& keys);

}  // namespace tovane::hub
