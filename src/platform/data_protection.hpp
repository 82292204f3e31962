#pragma once
// Per-user data protection: values sealed with AES-256-GCM under a random key that belongs to the
// user, kept in an owner-only file outside the application folder. Any thread; blocking (file I/O).

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace tovane::platform {

// The file that holds the user's protection key: local application data, the identifier, "keys".
std::optional<std::filesystem::path> protection_key_path();

// Seals a value for the current user; the sealed form is printable ASCII starting "tvp1:".
// Fails (and nothing is sealed) when the key cannot be read or made, or is not owner-only.
result<std::string> protect(std::string_view plain);

// Opens a sealed form made by protect for the same user; fails on any other text or key.
result<std::string> unprotect(std::string_view sealed);

// Whether a text has the sealed form's prefix (it may still fail to open).
bool looks_protected(std::string_view text);

}  // namespace tovane::platform
