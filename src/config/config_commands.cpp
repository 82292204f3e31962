/*
 * Serves the pages' requests to read or replace the configuration record and to pass cloud
 * credentials through its one waiting slot. Credentials are sealed on their way into the file and
 * opened on their way out, so a plain value exists just in arguments and answers. Storing is a
 * plain save for a whole record and a locked load-change-save for the slot, so a slot change keeps
 * the other settings as stored.
 */
#include "config/config_commands.hpp"

#include <string>

#include "base/log.hpp"
#include "config/cloud_credentials.hpp"
#include "config/config_file.hpp"
#include "framework/call_errors.hpp"
#include "json/reader.hpp"
#include "json/tree.hpp"

namespace tovane::config {
namespace {

using framework::command_error;
using framework::command_result;
using framework::null_or_error;

constexpr const char* remote_command_change = "start_cmd and stop_cmd can only be changed from the app's own pages";

failure<json::value> invalid_args(std::string_view key, std::string_view command, std::string_view reason) {
  return command_error(framework::invalid_args_text(command, key, reason));
}

// Whether the record, written as "config.json" with its values unprotected, reads again.
bool within_depth_limit(const AppConfig& config) { return json::depth_of(to_json(config)) <= json::max_depth; }

}  // namespace

command_result get_config(const caller_page& caller) {
  json::value answer = to_json(load_config());
  // A reference into the answer, so the assignments below replace the sealed form in place before
  // it is returned.
  json::value& slot = answer["pending_cloud_credentials"];
  if (caller.team_proxy_origin) {
    slot = nullptr;
  } else if (auto plain = unprotect_slot_value(slot)) {
    slot = std::move(*plain);
  } else {
    // A slot that cannot be opened is logged and answered as null, so the page still gets the rest
    // of the settings.
    log_line("waiting cloud credentials cannot be read: " + plain.error());
    slot = nullptr;
  }
  return answer;
}

command_result set_config(const json::value& cfg, const caller_page& caller) {
  auto record = read_app_config(cfg);
  if (!record) return invalid_args("cfg", "set_config", record.error());
  // The depth is measured while the credentials are still plain: once sealed they are a single
  // string, which would hide nesting that fails when the value is opened and read again.
  if (!within_depth_limit(*record)) return invalid_args("cfg", "set_config", "recursion limit exceeded");
  if (!caller.embedded) {
    const AppConfig stored = load_config();
    // Compared with the record on file, so clearing a command that is set counts as a change too,
    // while sending back the same values passes.
    if (record->start_cmd != stored.start_cmd || record->stop_cmd != stored.stop_cmd) {
      return command_error(remote_command_change);
    }
  }
  if (record->pending_cloud_credentials) {
    auto sealed = protect_slot_value(*record->pending_cloud_credentials);
    // Returns before the save, so a failed sealing leaves the stored record untouched.
    if (!sealed) return command_error(sealed.error());
    record->pending_cloud_credentials = std::move(*sealed);
  }
  return null_or_error(save_config(*record));
}

command_result stash_cloud_credentials(const json::value& credentials) {
  // The slot is written one level below the record's top, so the value may nest one level less.
  if (json::depth_of(credentials) >= json::max_depth) {
    return invalid_args("credentials", "stash_cloud_credentials", "recursion limit exceeded");
  }
  auto sealed = protect_slot_value(credentials);
  if (!sealed) return command_error(sealed.error());
  // Sealing is done by now, so the save lock covers just the load, this assignment and the write.
  auto saved = update_config([&](AppConfig& config) { config.pending_cloud_credentials = *sealed; });
  if (!saved) return command_error(saved.error());
  return json::value(nullptr);
}

command_result take_cloud_credentials() {
  std::optional<json::value> taken;
  auto saved = update_config_if([&](AppConfig& config) {
    taken = std::move(config.pending_cloud_credentials);
    // A moved-from optional still counts as holding a value, so without the reset the slot would
    // not be empty in the saved record.
    config.pending_cloud_credentials.reset();
    // False for an empty slot, which skips the save.
    return taken.has_value();
  });
  // When the emptied slot could not be saved, the value is not handed out, so an answered value
  // has left the slot first.
  if (!saved) return command_error(saved.error());
  if (!taken) return json::value(nullptr);
  auto plain = unprotect_slot_value(*taken);
  // A value sealed for another user can never be opened; it is gone from the slot now.
  if (!plain) return command_error("the waiting cloud credentials cannot be read: " + plain.error());
  return std::move(*plain);
}

}  // namespace tovane::config
