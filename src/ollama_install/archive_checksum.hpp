#pragma once
// The SHA-256 of a downloaded archive against the expected text.

#include <string_view>

#include "base/result.hpp"
#include "ollama_install/install_error.hpp"

namespace tovane::ollama_install {

// True when the expected text, trimmed of Unicode white space, equals the digest ignoring ASCII case.
bool checksum_matches(std::string_view digest, std::string_view expected);

// Compares the archive's digest: kind verify, "checksum mismatch: got {digest}" when it differs.
result<void, InstallError> verify_digest(std::string_view digest, std::string_view expected);

}  // namespace tovane::ollama_install
