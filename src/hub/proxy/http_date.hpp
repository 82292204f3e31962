#pragma once
// The "date" field value of answers (IMF-fixdate), made at most once a second per thread.

#include <string>

namespace tovane::hub {

// The current time as "Sun, 06 Nov 1994 08:49:37 GMT". Any thread.
const std::string& http_date_now();

}  // namespace tovane::hub
