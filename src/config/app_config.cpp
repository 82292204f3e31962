/*
 * Maps the settings record to and from JSON. Reading goes from text through the strict parser,
 * with a check for repeated keys, to read_record, which is given the key table and read_field to
 * fill the fields. Writing goes through to_json and the pretty writer. The key table, the switch
 * in read_field and servers_index all depend on the same field order, so a new or moved field must
 * be changed in each of them, in to_json and in the field count.
 */
#include "config/app_config.hpp"

#include <array>

#include "config/json_kinds.hpp"
#include "json/reader.hpp"
#include "json/tree.hpp"
#include "json/writer.hpp"

namespace tovane::config {
namespace {

// clang-format off
constexpr std::array<std::string_view, app_config_field_count> config_keys = {
    "engine_url",       "launch_agent",     "start_cmd",
    "stop_cmd",         "shortcut",         "check_updates",
    "update_endpoint",  "managed_engine",   "ollama_managed",
    "reuse_external_engine", "setup_completed", "setup_progress",
    "last_run_version", "installed_bundle", "pending_cloud_credentials",
    "state_dir",        "servers",          "active_server",
    "own_member_off",   "own_import_done",  "update_snoozed_until"};
// clang-format on

constexpr std::size_t servers_index = 16;

// A linear search is enough for a table this small; the duplicate check calls it for member names
// at the top level of the record.
bool is_config_key(std::string_view name) {
  for (const auto key : config_keys) {
    if (key == name) return true;
  }
  return false;
}

// null gives absent; any other value is kept, its objects' members in ascending byte order.
result<void> read_opaque(const json::value& v, std::optional<json::value>& out) {
  if (v.is_null()) {
    out.reset();
  } else {
    // Sorting here and again in opaque makes the written order independent of the order in which
    // the members arrived.
    out = json::with_sorted_members(v);
  }
  return {};
}

result<void> read_servers(const json::value& v, std::vector<ServerEntry>& out) {
  if (!v.is_array()) return fail(detail::invalid_type(v, "a sequence") + " for `servers`");
  // The list is replaced, not extended, and only once the value is known to be an array.
  out.clear();
  for (const auto& element : v) {
    auto entry = read_server_entry(element);
    // One bad entry fails the whole list, with that entry's own message.
    if (!entry) return fail(entry.error());
    out.push_back(std::move(*entry));
  }
  return {};
}

result<void> read_field(AppConfig& c, std::size_t index, const json::value& v) {
  using namespace detail;
  // The index is a position in config_keys and must match the case that fills the field: 3 is
  // "stop_cmd" and fills stop_cmd. The key is passed on to the text and flag readers.
  const auto key = config_keys[index];
  switch (index) {
    case 0: return read_text(v, c.engine_url, key);
    case 1: return read_text(v, c.launch_agent, key);
    case 2: return read_optional_text(v, c.start_cmd, key);
    case 3: return read_optional_text(v, c.stop_cmd, key);
    case 4: return read_text(v, c.shortcut, key);
    case 5: return read_flag(v, c.check_updates, key);
    case 6: return read_optional_text(v, c.update_endpoint, key);
    case 7: return read_flag(v, c.managed_engine, key);
    case 8: return read_flag(v, c.ollama_managed, key);
    case 9: return read_flag(v, c.reuse_external_engine, key);
    case 10: return read_optional_text(v, c.setup_completed, key);
    case 11: return read_opaque(v, c.setup_progress);
    case 12: return read_optional_text(v, c.last_run_version, key);
    case 13: return read_opaque(v, c.installed_bundle);
    case 14: return read_opaque(v, c.pending_cloud_credentials);
    case 15: return read_optional_text(v, c.state_dir, key);
    case 16: return read_servers(v, c.servers);
    case 17: return read_optional_text(v, c.active_server, key);
    case 18: return read_flag(v, c.own_member_off, key);
    case 19: return read_flag(v, c.own_import_done, key);
    // The default stands for index 20, the last field, so that every path returns. A field added
    // at the end needs its own case before it, or its value would land in update_snoozed_until.
    default: return read_optional_text(v, c.update_snoozed_until, key);
  }
}

// An absent text is written as null rather than left out, so the member is present either way.
json::value optional_text(const std::optional<std::string>& v) { return v ? json::value(*v) : json::value(nullptr); }

json::value opaque(const std::optional<json::value>& v) {
  return v ? json::with_sorted_members(*v) : json::value(nullptr);
}

}  // namespace

result<AppConfig> read_app_config(const json::value& v) {
  return detail::read_record<AppConfig>(v, config_keys, "AppConfig", read_field);
}

result<AppConfig> parse_app_config(std::string_view text) {
  json::parse_options options;
  // Known keys may not repeat in the record or in a server entry; unknown ones may.
  options.refuse_duplicate = [](std::span<const json::path_step> path, std::string_view name) {
    // An empty path means the member belongs to the record itself.
    if (path.empty()) return is_config_key(name);
    // An entry's members lie two steps deep: the servers list, then a position in it. The list is
    // reached by name in the object form, as in "servers", 0, or by position in the array form, as
    // in 16, 0. Both must be recognised for the rule to cover both forms.
    const bool in_servers =
        path.size() == 2 && path[1].is_index &&
        ((path[0].is_index && path[0].index == servers_index) || (!path[0].is_index && path[0].key == "servers"));
    // Elsewhere, such as inside the opaque values, repeated names are accepted.
    return in_servers && is_server_entry_key(name);
  };
  // Repeats have to be caught during parsing, where the path and name of each member are still at
  // hand.
  auto parsed = json::parse_strict(text, options);
  if (!parsed) return fail(parsed.error());
  return read_app_config(*parsed);
}

json::value to_json(const AppConfig& c) {
  // The assignments follow the order of config_keys; keep them so, because the header promises
  // members in field order. read_failure is left out on purpose, as it is no part of the stored
  // record.
  json::value out = json::value::object();
  out["engine_url"] = c.engine_url;
  out["launch_agent"] = c.launch_agent;
  out["start_cmd"] = optional_text(c.start_cmd);
  out["stop_cmd"] = optional_text(c.stop_cmd);
  out["shortcut"] = c.shortcut;
  out["check_updates"] = c.check_updates;
  out["update_endpoint"] = optional_text(c.update_endpoint);
  out["managed_engine"] = c.managed_engine;
  out["ollama_managed"] = c.ollama_managed;
  out["reuse_external_engine"] = c.reuse_external_engine;
  out["setup_completed"] = optional_text(c.setup_completed);
  out["setup_progress"] = opaque(c.setup_progress);
  out["last_run_version"] = optional_text(c.last_run_version);
  out["installed_bundle"] = opaque(c.installed_bundle);
  out["pending_cloud_credentials"] = opaque(c.pending_cloud_credentials);
  out["state_dir"] = optional_text(c.state_dir);
  json::value servers = json::value::array();
  // This calls the overload for a server entry, not this function again.
  for (const auto& entry : c.servers) servers.push_back(to_json(entry));
  out["servers"] = std::move(servers);
  out["active_server"] = optional_text(c.active_server);
  out["own_member_off"] = c.own_member_off;
  out["own_import_done"] = c.own_import_done;
  out["update_snoozed_until"] = optional_text(c.update_snoozed_until);
  return out;
}

std::string config_text(const AppConfig& config) { return json::write_pretty(to_json(config)); }

}  // namespace tovane::config
