/*
 * Compares a digest with an expected text that may have white space around it or another letter
 * case, and turns a difference into a verify error that carries the digest.
 */
#include "ollama_install/archive_checksum.hpp"

#include <string>

#include "base/text.hpp"

namespace tovane::ollama_install {

bool checksum_matches(std::string_view digest, std::string_view expected) {
  expected = trim_unicode_space(expected);
  return equals_ascii_case_blind(digest, expected);
}

result<void, InstallError> verify_digest(std::string_view digest, std::string_view expected) {
  if (!checksum_matches(digest, expected))
    return fail_with(InstallError{InstallErrorKind::verify, "checksum mismatch: got " + std::string(digest)});
  return {};
}

}  // namespace tovane::ollama_install
