/*
 * Keeps the formatted text per thread, without locks; the returned reference shows a newer time
 * once the same thread calls again in a later second.
 */
#include "hub/proxy/http_date.hpp"

#include <cstdio>
#include <ctime>

namespace tovane::hub {

const std::string& http_date_now() {
  static constexpr const char* days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                           "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  thread_local std::time_t made_at = 0;
  thread_local std::string text;
  const std::time_t now = std::time(nullptr);
  if (now != made_at || text.empty()) {
    std::tm t{};
    gmtime_r(&now, &t);
    // The text takes 29 characters and a terminator. tm_mon counts from 0 and tm_year from 1900,
    // so 10 and 94 give "Nov" and 1994.
    char buffer[40];
    // Day and month names are written from tables: the program's locale must not change them.
    const int n = std::snprintf(buffer, sizeof buffer, "%s, %02d %s %04d %02d:%02d:%02d GMT", days[t.tm_wday],
                                t.tm_mday, months[t.tm_mon], t.tm_year + 1900, t.tm_hour, t.tm_min, t.tm_sec);
    text.assign(buffer, n > 0 ? static_cast<std::size_t>(n) : 0);
    made_at = now;
  }
  return text;
}

}  // namespace tovane::hub
