/*
 * Collects incoming bytes in one memory block, hashes them on arrival and writes the block out
 * each time it fills. A writer exists only once create has both a running hash and an open file;
 * append may then be called any number of times, and finish once at the end, since it closes the
 * file and finalises the hash. The first write error stays in failure_, so a later append or
 * finish reports it even if the caller missed it.
 */
#include "ollama_install/archive_writer.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

namespace tovane::ollama_install {

namespace {

// Writes the whole span, repeating interrupted and partial writes.
std::optional<InstallError> write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return classify_io_error(std::error_code(errno, std::system_category()));
    }
    if (n == 0) return InstallError{InstallErrorKind::perm, "failed to write whole buffer"};
    // After a partial write the rest goes out next: 600 of 1000 bytes accepted leaves data 600
    // further on and size at 400.
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return std::nullopt;
}

}  // namespace

archive_writer::archive_writer(platform::unique_fd fd, std::unique_ptr<EVP_MD_CTX, md_ctx_free> hash)
    : fd_(std::move(fd)), hash_(std::move(hash)), block_(block_size) {}

result<archive_writer, InstallError> archive_writer::create(const std::filesystem::path& file) {
  // The hash is set up before the file is opened, so a failure here leaves an existing file with
  // its contents.
  std::unique_ptr<EVP_MD_CTX, md_ctx_free> hash(EVP_MD_CTX_new());
  if (!hash || EVP_DigestInit_ex(hash.get(), EVP_sha256(), nullptr) != 1)
    return fail_with(InstallError{InstallErrorKind::verify, "sha256 unavailable"});
  platform::unique_fd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (!fd) return fail_with(classify_io_error(std::error_code(errno, std::system_category())));
  return archive_writer(std::move(fd), std::move(hash));
}

std::optional<InstallError> archive_writer::write_block() {
  // Once a write has failed no later block is written, which would leave a gap in the file.
  if (!failure_) failure_ = write_all(fd_.get(), block_.data(), used_);
  used_ = 0;
  return failure_;
}

std::optional<InstallError> archive_writer::append(std::string_view bytes) {
  if (failure_) return failure_;
  EVP_DigestUpdate(hash_.get(), bytes.data(), bytes.size());
  while (!bytes.empty()) {
    // With 1,048,000 bytes held and 1,000 arriving, the first round takes 576 and fills the block;
    // the second puts the other 424 at its start.
    const std::size_t take = std::min(bytes.size(), block_.size() - used_);
    std::memcpy(block_.data() + used_, bytes.data(), take);
    used_ += take;
    bytes.remove_prefix(take);
    if (used_ == block_.size())
      if (auto error = write_block()) return error;
  }
  return std::nullopt;
}

result<std::string, InstallError> archive_writer::finish() {
  auto error = write_block();
  // Closed before the error is looked at, so the file is closed on failure as well.
  fd_.reset();
  if (error) return fail_with(std::move(*error));
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(hash_.get(), digest, &length);
  static constexpr char hex[] = "0123456789abcdef";
  std::string text;
  for (unsigned int i = 0; i < length; ++i) {
    text.push_back(hex[digest[i] >> 4]);
    text.push_back(hex[digest[i] & 0xF]);
  }
  return text;
}

}  // namespace tovane::ollama_install
