#pragma once
// A home already joined to a team server, as a finished join leaves it: config.json names the
// server's entry as the active one and hub-keys.json holds the device key issued for it. The files
// are written with the program's own functions into the current home (one kit::temp_home).
// The test's thread; blocking.

#include <optional>
#include <string>

#include "base/result.hpp"
#include "config/app_config.hpp"
#include "config/server_entry.hpp"
#include "json/value.hpp"

namespace tovane::kit {

// The server a home joined, and what the join stored for it.
struct joined_server {
  std::string url;
  std::string cert_fp;
  // The entry's id; empty takes the first twelve characters of cert_fp.
  std::string id;
  std::string name = "Kantoor";
  std::optional<std::string> device_id = "dev-1";
  std::string role = "member";
  // The device key stored under the entry's id; none stores hub-keys.json with no key at all.
  std::optional<std::string> key = "key-1";

  // The entry as config.json holds it (not the own server's).
  config::ServerEntry entry() const;
};

// Saves `base` with the server as its only and active entry as config.json, and the server's key
// as the whole of hub-keys.json; fails with the first failed save's text.
result<void> join_home(const joined_server& server, config::AppConfig base = {});

// Saves only hub-keys.json, for a test that gives the program its config.json itself (with the
// members of joined_config in it).
result<void> store_device_key(const joined_server& server);

// The config.json members that make the server the only and active entry: "servers" and "active_server".
json::value joined_config(const joined_server& server);

}  // namespace tovane::kit
