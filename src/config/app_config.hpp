#pragma once
// AppConfig: the shell's settings record, its defaults and its JSON form ("config.json").

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "config/server_entry.hpp"
#include "json/value.hpp"

namespace tovane::config {

struct AppConfig {
  std::string engine_url = "http://localhost:8765";
  std::string launch_agent = "com.kestrane.tovane";
  std::optional<std::string> start_cmd;
  std::optional<std::string> stop_cmd;
  std::string shortcut = "Alt+Space";
  bool check_updates = true;
  std::optional<std::string> update_endpoint;
  bool managed_engine = true;
  bool ollama_managed = true;
  bool reuse_external_engine = true;
  std::optional<std::string> setup_completed;  // decimal Unix seconds, or "legacy"
  std::optional<json::value> setup_progress;   // opaque to the shell
  std::optional<std::string> last_run_version;
  std::optional<json::value> installed_bundle;           // opaque to the shell
  std::optional<json::value> pending_cloud_credentials;  // held protected, see config_commands
  std::optional<std::string> state_dir;
  std::vector<ServerEntry> servers;
  std::optional<std::string> active_server;  // the id of the entry in use
  bool own_member_off = false;
  bool own_import_done = false;
  std::optional<std::string> update_snoozed_until;  // decimal Unix seconds

  // Set by load_config when "config.json" exists but could not be read: such a record holds
  // defaults, and save_config refuses to write it over the unreadable file. Not part of the
  // record's value (equality ignores it) and never written.
  struct read_failure_mark {
    std::optional<std::string> text;
    bool operator==(const read_failure_mark&) const { return true; }
  } read_failure;

  bool operator==(const AppConfig&) const = default;
};

// The number of fields of the record, and of members in its JSON form.
inline constexpr std::size_t app_config_field_count = 21;

// Reads a record from a parsed JSON value: object form (the 21 keys, others skipped, missing ones
// default) or array form (at most 21 values in field order). Opaque values get their members in
// ascending byte order. The error is the reader's message.
result<AppConfig> read_app_config(const json::value& v);

// Reads a record from the text of "config.json": the strict syntax (UTF-8, no byte-order mark,
// nesting limit) and no known key twice in the record or in a server entry.
result<AppConfig> parse_app_config(std::string_view text);

// The record as an object with all 21 members in field order; absent values as null, opaque
// values with sorted members.
json::value to_json(const AppConfig& config);

// The text of "config.json": to_json in the pretty layout.
std::string config_text(const AppConfig& config);

}  // namespace tovane::config
