#include "ollama_install/archive_checksum.hpp"

#include <string>

#include "base/text.hpp"

namespace tovane::ollama_install {

bool checksum_matches(std::string_view digest, std::string_view expected) {
  expected = trim_unicode_space(expected);
  if (digest.size() != expected.size()) return false;
  for (std::size_t i = 0; i < digest.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(digest[i]) != lower(expected[i])) return false;
  }
  return true;
}

result<void, InstallError> verify_digest(std::string_view digest, std::string_view expected) {
  if (!checksum_matches(digest, expected))
    return fail_with(InstallError{InstallErrorKind::verify, "checksum mismatch: got " + std::string(digest)});
  return {};
}

}  // namespace tovane::ollama_install
