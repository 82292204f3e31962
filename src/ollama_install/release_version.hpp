#pragma once
// The release version that a download address names.

#include <optional>
#include <string>
#include <string_view>

namespace tovane::ollama_install {

// The segment after the first "/download/" of the address, without leading 'v'/'V', when it starts
// with a digit ("…/download/v0.5.7/x.zip" gives "0.5.7"); else nothing. Pure; never fails.
std::optional<std::string> release_version_from_url(std::string_view url);

}  // namespace tovane::ollama_install
