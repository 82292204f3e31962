#pragma once
// Whether the user has snoozed update prompts.

#include <chrono>

#include "config/app_config.hpp"

namespace tovane::update {

// True when update_snoozed_until, trimmed of Unicode white space, reads as an unsigned 64-bit
// count of seconds (one optional leading "+") that is later than now. A clock before 1970 counts
// as 0. Any thread.
bool is_update_snoozed(const config::AppConfig& config, std::chrono::system_clock::time_point now);

}  // namespace tovane::update
