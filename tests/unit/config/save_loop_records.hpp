#pragma once
// The two records of each file that the save loop writes in turn: a small one and one of some
// 60 kB, so that a write takes a while.

#include <string>

#include "config/app_config.hpp"
#include "hub/hub_keys.hpp"

namespace tovane::config {

inline AppConfig small_record() {
  AppConfig c;
  c.shortcut = "Ctrl+S";
  return c;
}

inline AppConfig large_record() {
  AppConfig c;
  c.setup_progress = json::value::object();
  for (int i = 0; i < 250; ++i) {
    const std::string n = std::to_string(i);
    c.servers.push_back(ServerEntry{"id-" + n, "Server \u00e9 " + n, "https://h" + n + ":443", std::string(64, 'f'),
                                    i % 2 == 0, "dev-" + n, "member"});
  }
  c.active_server = "id-7";
  return c;
}

inline hub::hub_key_map small_keys() { return {{"0123456789ab", "key-small"}}; }

inline hub::hub_key_map large_keys() {
  hub::hub_key_map keys;
  for (int i = 0; i < 1000; ++i) keys["server-" + std::to_string(i)] = std::string(48, 'k') + std::to_string(i);
  return keys;
}

}  // namespace tovane::config
