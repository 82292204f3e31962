#pragma once
// The text of an operating-system error as the program reports it: "{message} (os error N)".

#include <string>

namespace tovane {

// "{system message} (os error {errno_value})". Any thread.
std::string os_error_text(int errno_value);

}  // namespace tovane
