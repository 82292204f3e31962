#pragma once
// The two records that the save loop writes in turn: a small one and one of a quarter megabyte, so that a write takes a while.

#include <string>

#include "config/app_config.hpp"

namespace tovane::config {

inline AppConfig small_record() {
  AppConfig c;
  c.shortcut = "Ctrl+S";
  return c;
}

inline AppConfig large_record() {
  AppConfig c;
  c.setup_progress = json::value::object();
  for (int i = 0; i < 1000; ++i) {
    const std::string n = std::to_string(i);
    c.servers.push_back(ServerEntry{"id-" + n, "Server \u00e9 " + n, "https://h" + n + ":443", std::string(64, 'f'),
                                    i % 2 == 0, "dev-" + n, "member"});
  }
  c.active_server = "id-7";
  return c;
}

}  // namespace tovane::config
