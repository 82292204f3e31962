#pragma once
// ServerEntry: one team server that this machine knows, and its JSON form.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "json/value.hpp"

namespace tovane::config {

struct ServerEntry {
  std::string id;  // "me-…" marks the member entry for this machine's own server
  std::string name;
  std::string url;
  std::string cert_fp;                   // pinned SHA-256 fingerprint of the server certificate
  bool own = false;                      // the server that runs on this machine (the first such entry)
  std::optional<std::string> device_id;  // this device's id at the server, once issued
  std::string role;

  bool operator==(const ServerEntry&) const = default;
};

// Reads one entry from an object (the seven keys, others skipped, missing ones empty) or from an
// array of at most seven values in field order. The error names what was expected.
result<ServerEntry> read_server_entry(const json::value& v);

// Whether a member name is one of the seven keys of an entry (compared byte for byte).
bool is_server_entry_key(std::string_view name);

// The start of the id of the member entry for this machine's own server.
inline constexpr std::string_view own_member_id_prefix = "me-";

// Whether an entry id names this machine's membership of its own server (it starts with "me-").
inline bool is_own_member_id(std::string_view id) { return id.starts_with(own_member_id_prefix); }

// The own entry: the first entry with `own` set, in list order; null when there is none.
const ServerEntry* first_own_entry(const std::vector<ServerEntry>& servers);

// The entry as an object with all seven members in field order (absent device_id as null).
json::value to_json(const ServerEntry& entry);

}  // namespace tovane::config
