#pragma once
// The team_status command: which server entry is active, which is this machine's own, where the
// local team proxy listens and whether it has switched to the backup. Reads, never writes.

#include "framework/app.hpp"
#include "json/value.hpp"

namespace tovane::hub {

// {mode, server, own, proxy_url, on_backup} from a freshly loaded config.json and TeamRuntime.
// Never fails and never contacts a server. Main thread (any thread is safe).
json::value team_status(framework::app& app);

}  // namespace tovane::hub
