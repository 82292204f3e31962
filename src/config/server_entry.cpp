/*
 * Converts team server entries between JSON and their struct, and finds the entry for this
 * machine's own server. Reading hands a key table and a field setter to the shared record reader,
 * which calls the setter with an index into that table.
 */
#include "config/server_entry.hpp"

#include <array>
#include <string_view>

#include "config/json_kinds.hpp"

namespace tovane::config {
namespace {

// The order is part of the format: an index here selects the case in read_field and is also the
// position in the array form, so index 4 is "own" in both.
constexpr std::array<std::string_view, 7> entry_keys = {"id", "name", "url", "cert_fp", "own", "device_id", "role"};

result<void> read_field(ServerEntry& e, std::size_t index, const json::value& v) {
  const auto key = entry_keys[index];
  switch (index) {
    case 0: return detail::read_text(v, e.id, key);
    case 1: return detail::read_text(v, e.name, key);
    case 2: return detail::read_text(v, e.url, key);
    case 3: return detail::read_text(v, e.cert_fp, key);
    case 4: return detail::read_flag(v, e.own, key);
    case 5: return detail::read_optional_text(v, e.device_id, key);
    // Index 6, "role"; the record reader passes no index beyond the table.
    default: return detail::read_text(v, e.role, key);
  }
}

}  // namespace

bool is_server_entry_key(std::string_view name) {
  for (const auto key : entry_keys) {
    if (key == name) return true;
  }
  return false;
}

result<ServerEntry> read_server_entry(const json::value& v) {
  return detail::read_record<ServerEntry>(v, entry_keys, "ServerEntry", read_field);
}

json::value to_json(const ServerEntry& e) {
  json::value out = json::value::object();
  out["id"] = e.id;
  out["name"] = e.name;
  out["url"] = e.url;
  out["cert_fp"] = e.cert_fp;
  out["own"] = e.own;
  out["device_id"] = e.device_id ? json::value(*e.device_id) : json::value(nullptr);
  out["role"] = e.role;
  return out;
}

// The result points into the given vector and is valid only as long as that element stays in
// place.
const ServerEntry* first_own_entry(const std::vector<ServerEntry>& servers) {
  for (const auto& entry : servers)
    if (entry.own) return &entry;
  return nullptr;
}

}  // namespace tovane::config
