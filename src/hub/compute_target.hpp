#pragma once
// The active team server that this machine is a client of, with its device key: where both compute
// commands send their requests.

#include <string>

#include "base/result.hpp"
#include "config/server_entry.hpp"

namespace tovane::hub {

// The active entry (a copy) and the key stored for its id.
struct compute_server {
  config::ServerEntry entry;
  std::string key;
};

// Reads config.json and hub-keys.json. Fails with a Dutch text when there is no active server or it
// is this machine's own ("me-"), when no entry has the active id, or when no key is stored for it.
// Any thread; blocking.
result<compute_server> compute_target();

// The engine's base URL with every trailing '/' removed.
std::string without_trailing_slashes(std::string url);

}  // namespace tovane::hub
