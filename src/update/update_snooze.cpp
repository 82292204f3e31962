#include "update/update_snooze.hpp"

#include <cstdint>

#include "base/text.hpp"
#include "base/utf8.hpp"
#include "update/content_length.hpp"

namespace tovane::update {

bool is_update_snoozed(const config::AppConfig& config, std::chrono::system_clock::time_point now) {
  if (!config.update_snoozed_until) return false;
  const std::string& text = *config.update_snoozed_until;
  // Text that is not UTF-8 holds a byte that is no digit, so it is no number either.
  if (!utf8::is_valid(text)) return false;
  const auto until = read_unsigned(trim_unicode_space(text));
  if (!until) return false;
  const auto since_epoch = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  const std::uint64_t now_seconds = since_epoch < 0 ? 0 : static_cast<std::uint64_t>(since_epoch);
  return *until > now_seconds;
}

}  // namespace tovane::update
