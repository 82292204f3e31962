#pragma once
// The downloaded archive on its way to disk: gathered into large blocks before each write, and
// hashed (SHA-256) as the bytes pass, so the file is never read back to check it.

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <openssl/evp.h>

#include "base/result.hpp"
#include "ollama_install/install_error.hpp"
#include "platform/unique_fd.hpp"

namespace tovane::ollama_install {

class archive_writer {
 public:
  // Bytes gathered before each write.
  static constexpr std::size_t block_size = 1 << 20;

  // Creates or empties file: classify_io_error when it cannot; kind verify "sha256 unavailable"
  // when the hash cannot start.
  static result<archive_writer, InstallError> create(const std::filesystem::path& file);

  // Takes the next bytes; writes each block as it fills. The first write failure
  // (classify_io_error) is answered, and every later call answers it again.
  std::optional<InstallError> append(std::string_view bytes);

  // Writes what is left, closes the file and answers the SHA-256 of every byte taken, as 64
  // lowercase hex digits.
  result<std::string, InstallError> finish();

 private:
  struct md_ctx_free {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
  };

  archive_writer(platform::unique_fd fd, std::unique_ptr<EVP_MD_CTX, md_ctx_free> hash);
  std::optional<InstallError> write_block();

  platform::unique_fd fd_;
  std::unique_ptr<EVP_MD_CTX, md_ctx_free> hash_;
  std::vector<char> block_;
  std::size_t used_ = 0;
  std::optional<InstallError> failure_;
};

}  // namespace tovane::ollama_install
