#pragma once
// Loading and saving "config.json". Saves replace the file atomically and owner-only; one
// in-process lock serialises saves and update_config's load-change-save. Any thread; blocking.

#include <functional>

#include "base/result.hpp"
#include "config/app_config.hpp"

namespace tovane::config {

// The record as the shell sees it; never fails. No folder: the plain defaults. No file, an
// unreadable one or a text that is not UTF-8: the defaults (an unreadable one marks the record so
// it is never saved over the file). A rejected text: the defaults. Then, for a UTF-8 text, when the
// record has no setup_completed and the text is not an object with a "setup_completed" member,
// setup_completed "legacy"; under a profile reuse_external_engine false. Loads never move or
// change the file.
AppConfig load_config();

// Writes the whole record. Fails with "no config dir", the I/O error's text, or the read error's
// text of a record that load_config could not read or of a stored file that cannot be read now.
// A stored file whose text is not a record is first kept as "config.json.unreadable-{unix seconds}".
result<void> save_config(const AppConfig& config);

// Loads, lets change() edit the record and saves it, all under the save lock; answers the saved
// record or the save's error.
result<AppConfig> update_config(const std::function<void(AppConfig&)>& change);

// Like update_config, but saves only when change() answers true; answers the (possibly unsaved)
// record.
result<AppConfig> update_config_if(const std::function<bool(AppConfig&)>& change);

}  // namespace tovane::config
