/*
 * Reads a file through SHA-256 piece by piece and compares the hex text with an expected one.
 * verify_archive chains the two steps, file_sha256 and then checksum_matches, and stops at the
 * first that fails. A failed open, read, hash start or comparison is reported with kind verify, so
 * a read error here is not sorted by classify_io_error.
 */
#include "ollama_install/file_checksum.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <vector>

#include <openssl/evp.h>

#include "base/os_error.hpp"
#include "base/text.hpp"
#include "platform/unique_fd.hpp"

namespace tovane::ollama_install {

namespace {

// One buffer of this size is reused for the whole file, so memory use does not grow with the
// archive.
constexpr std::size_t piece_size = 1 << 20;

struct md_ctx_free {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

InstallError verify_error(int code) { return {InstallErrorKind::verify, os_error_text(code)}; }

}  // namespace

result<std::string, InstallError> file_sha256(const std::filesystem::path& file) {
  platform::unique_fd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return fail_with(verify_error(errno));
  std::unique_ptr<EVP_MD_CTX, md_ctx_free> ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1)
    return fail_with(InstallError{InstallErrorKind::verify, "sha256 unavailable"});
  std::vector<unsigned char> piece(piece_size);
  for (;;) {
    // A read may return less than a full piece, so only the first n bytes are hashed.
    const ssize_t n = ::read(fd.get(), piece.data(), piece.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail_with(verify_error(errno));
    }
    // Zero means end of file; an empty file therefore yields the digest of no bytes, not an error.
    if (n == 0) break;
    EVP_DigestUpdate(ctx.get(), piece.data(), static_cast<std::size_t>(n));
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(ctx.get(), digest, &length);
  static constexpr char hex[] = "0123456789abcdef";
  std::string text;
  for (unsigned int i = 0; i < length; ++i) {
    // High four bits first: the byte 0xA7 becomes "a" and then "7".
    text.push_back(hex[digest[i] >> 4]);
    text.push_back(hex[digest[i] & 0xF]);
  }
  return text;
}

bool checksum_matches(std::string_view digest, std::string_view expected) {
  expected = trim_unicode_space(expected);
  // Equal lengths keep the index below in range for both texts, and a shortened checksum cannot
  // match as a prefix.
  if (digest.size() != expected.size()) return false;
  for (std::size_t i = 0; i < digest.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(digest[i]) != lower(expected[i])) return false;
  }
  return true;
}

result<void, InstallError> verify_archive(const std::filesystem::path& file, std::string_view expected) {
  auto digest = file_sha256(file);
  if (!digest) return fail_with(std::move(digest).error());
  if (!checksum_matches(*digest, expected))
    return fail_with(InstallError{InstallErrorKind::verify, "checksum mismatch: got " + *digest});
  return {};
}

}  // namespace tovane::ollama_install
