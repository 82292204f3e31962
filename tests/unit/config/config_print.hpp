#pragma once
// Readable test failures: records print as the text of "config.json".

#include <ostream>

#include "config/app_config.hpp"

namespace tovane::config {

inline void PrintTo(const AppConfig& c, std::ostream* os) { *os << "\n" << config_text(c); }
inline void PrintTo(const ServerEntry& e, std::ostream* os) { *os << to_json(e).dump(); }

}  // namespace tovane::config
