#pragma once
// The SHA-256 of a downloaded archive, read back from disk, against the expected text.

#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "ollama_install/install_error.hpp"

namespace tovane::ollama_install {

// The file's SHA-256 as 64 lowercase hex digits, read in pieces of 1 MiB; kind verify with the
// error's text when it cannot be opened or read. Blocking: call it on the blocking pool.
result<std::string, InstallError> file_sha256(const std::filesystem::path& file);

// True when the expected text, trimmed of Unicode white space, equals the digest ignoring ASCII case.
bool checksum_matches(std::string_view digest, std::string_view expected);

// Hashes the file and compares: kind verify, "checksum mismatch: got {digest}" when it differs.
result<void, InstallError> verify_archive(const std::filesystem::path& file, std::string_view expected);

}  // namespace tovane::ollama_install
