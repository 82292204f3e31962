#pragma once
// Text from outside (paths, a tool's error output) made into valid UTF-8 for the pages.

#include <string>
#include <string_view>

namespace tovane::ollama_install {

// The bytes as UTF-8, each invalid sequence replaced by U+FFFD. Pure; never fails.
std::string lossy_utf8(std::string_view bytes);

}  // namespace tovane::ollama_install
