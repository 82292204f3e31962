#pragma once
// The profile rule: TOVANE_DESKTOP_PROFILE selects a side-by-side copy of the shell.

#include <optional>
#include <string>

namespace tovane::config {

// The profile name: the variable with Unicode white space trimmed, when what is left is not
// empty and holds only ASCII letters, digits, '-' and '_'; otherwise none. Read anew at each
// call. Any thread.
std::optional<std::string> read_profile_name();

}  // namespace tovane::config
