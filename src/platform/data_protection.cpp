/*
 * Seals short texts with AES-256-GCM under a key file that is created on first use. Both protect
 * and unprotect fetch the key anew through user_key, which finds the path, makes the file if it is
 * missing and checks its owner and mode at each read. A sealed text is the prefix followed by the
 * Base64 of nonce, ciphertext and tag in that order, and unprotect takes it apart by the same
 * fixed sizes. No key is cached between calls, so a change to the file takes effect at the next
 * call.
 */
#include "platform/data_protection.hpp"

#include <array>
#include <cerrno>
#include <memory>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>
#include <openssl/rand.h>

#include "base/app_identity.hpp"
#include "base/os_error.hpp"
#include "platform/file_io.hpp"
#include "platform/known_folders.hpp"

namespace tovane::platform {
namespace {

constexpr std::string_view sealed_prefix = "tvp1:";
// Authenticated with each value but not stored in it. Both directions must pass the same bytes;
// changing this text makes values sealed earlier fail to open.
constexpr std::string_view associated_data = "tovane per-user protected value v1";
constexpr std::size_t key_size = 32;
constexpr std::size_t nonce_size = 12;
constexpr std::size_t tag_size = 16;

using key_bytes = std::array<unsigned char, key_size>;

struct cipher_ctx_free {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using cipher_ctx = std::unique_ptr<EVP_CIPHER_CTX, cipher_ctx_free>;

// Reads the key file, refusing one that another user could read or replace. A missing file is
// answered as nothing, so that the caller can make it.
result<std::optional<key_bytes>> read_key(const std::filesystem::path& path) {
  // O_NOFOLLOW makes the open fail when the last path component is a symbolic link, so the key is
  // not taken from wherever a link points.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return std::optional<key_bytes>();
    return fail("cannot read the protection key: " + os_error_text(errno));
  }
  // The checks use fstat on the open descriptor, so they describe the very file the bytes come
  // from, even if the name is replaced meanwhile.
  struct stat st {};
  const bool stat_ok = ::fstat(fd, &st) == 0;
  key_bytes key{};
  const ssize_t n = stat_ok ? ::read(fd, key.data(), key.size()) : -1;
  ::close(fd);
  // The file must be exactly 32 bytes: a shorter one fails the read count, a longer one the size
  // test.
  if (!stat_ok || n != static_cast<ssize_t>(key.size()) || st.st_size != static_cast<off_t>(key.size())) {
    return fail("the protection key file is damaged");
  }
  // Mode bits 077 cover all group and other access, so 0600 passes and 0640 is refused.
  if (st.st_uid != ::geteuid() || (st.st_mode & 077) != 0 || !S_ISREG(st.st_mode)) {
    return fail("the protection key file is not private to this user");
  }
  return std::optional<key_bytes>(key);
}

// Makes the key once: a finished key file appears under its name in one step (link), so two
// processes that race both end up with the same key.
result<key_bytes> make_or_read_key(const std::filesystem::path& path) {
  const auto dir = path.parent_path();
  if (auto made = create_folders(dir); !made) return fail("cannot create the key folder: " + made.error().text);
  ::chmod(dir.c_str(), 0700);

  // Only a missing file leads on to making a key. A damaged or non-private one is an error and is
  // left in place, since a new key could not open values sealed under the old one.
  auto existing = read_key(path);
  if (!existing) return fail(existing.error());
  if (*existing) return **existing;

  key_bytes key{};
  if (RAND_bytes(key.data(), static_cast<int>(key.size())) != 1) return fail("no random bytes for the protection key");
  // The temporary file lies in the key's own folder because link cannot cross file systems.
  // mkostemp creates it with mode 0600, which the later check in read_key needs.
  std::string temp = (dir / "key.tmp-XXXXXX").string();
  const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return fail("cannot create the protection key: " + os_error_text(errno));
  auto written = write_all(fd, std::string_view(reinterpret_cast<const char*>(key.data()), key.size()));
  // Flushed before it gets its final name, so that a crash does not leave a partly written key
  // under that name.
  const bool synced = written && ::fsync(fd) == 0;
  ::close(fd);
  if (!synced) {
    ::unlink(temp.c_str());
    return fail("cannot write the protection key");
  }
  // link fails with EEXIST when the name is taken, where rename would replace the file; the first
  // key stored therefore stays.
  const int linked = ::link(temp.c_str(), path.c_str());
  // Saved at once, because unlink may change errno.
  const int link_errno = errno;
  ::unlink(temp.c_str());
  if (linked != 0 && link_errno != EEXIST) return fail("cannot store the protection key: " + os_error_text(link_errno));
  // Reads back what is stored instead of returning the local key: a process that lost the race
  // must use the winner's key, and this read applies the owner and mode checks to it.
  auto stored = read_key(path);
  if (!stored) return fail(stored.error());
  if (!*stored) return fail("the protection key vanished");
  return **stored;
}

result<key_bytes> user_key() {
  auto path = protection_key_path();
  if (!path) return fail("no folder for the protection key");
  return make_or_read_key(*path);
}

std::string base64_encode(const std::vector<unsigned char>& bytes) {
  // The extra byte is for the NUL that EVP_EncodeBlock writes after the text. For 33 bytes the
  // buffer is 45 long and is then cut to the 44 characters returned.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n =
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes.data(), static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

std::optional<std::vector<unsigned char>> base64_decode(std::string_view text) {
  // Empty text and lengths that are not a multiple of 4 are refused before decoding.
  if (text.empty() || text.size() % 4 != 0) return std::nullopt;
  std::vector<unsigned char> out(text.size() / 4 * 3 + 1);
  const int n =
      EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (n < 0) return std::nullopt;
  std::size_t size = static_cast<std::size_t>(n);
  // EVP_DecodeBlock counts padding as zero bytes.
  if (text.back() == '=') --size;
  // "QQ==" decodes to a count of 3; each of the two '=' takes one off, leaving the single real
  // byte.
  if (text.size() >= 2 && text[text.size() - 2] == '=') --size;
  out.resize(size);
  return out;
}

}  // namespace

std::optional<std::filesystem::path> protection_key_path() {
  auto local = local_app_data_dir();
  if (!local) return std::nullopt;
  return *local / std::string(app_identifier) / "keys" / "user.key";
}

bool looks_protected(std::string_view text) { return text.starts_with(sealed_prefix); }

result<std::string> protect(std::string_view plain) {
  auto key = user_key();
  if (!key) return fail("cannot protect the value: " + key.error());
  // One buffer holds nonce, body and tag, so it can be encoded in one go. A 5-byte value takes 12
  // + 5 + 16 = 33 bytes, which is 44 Base64 characters, or 49 with the prefix.
  std::vector<unsigned char> sealed(nonce_size + plain.size() + tag_size);
  unsigned char* nonce = sealed.data();
  unsigned char* body = nonce + nonce_size;
  unsigned char* tag = body + plain.size();
  // GCM must not use a nonce twice under one key, so each call draws a new one; sealing the same
  // value twice gives different texts.
  if (RAND_bytes(nonce, static_cast<int>(nonce_size)) != 1) return fail("cannot protect the value: no random bytes");
  cipher_ctx ctx(EVP_CIPHER_CTX_new());
  int n = 0;
  // The order is fixed: key and nonce, then the associated data (null output pointer), then the
  // text, and the tag only after the final step. The chain stops at the first failure, and a null
  // context fails it too.
  const bool sealed_ok =
      ctx && EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key->data(), nonce) == 1 &&
      EVP_EncryptUpdate(ctx.get(), nullptr, &n, reinterpret_cast<const unsigned char*>(associated_data.data()),
                        static_cast<int>(associated_data.size())) == 1 &&
      EVP_EncryptUpdate(ctx.get(), body, &n, reinterpret_cast<const unsigned char*>(plain.data()),
                        static_cast<int>(plain.size())) == 1 &&
      EVP_EncryptFinal_ex(ctx.get(), body + n, &n) == 1 &&
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(tag_size), tag) == 1;
  if (!sealed_ok) return fail("cannot protect the value: encryption failed");
  return std::string(sealed_prefix) + base64_encode(sealed);
}

result<std::string> unprotect(std::string_view sealed_text) {
  if (!looks_protected(sealed_text)) return fail("cannot unprotect the value: not a protected value");
  auto bytes = base64_decode(sealed_text.substr(sealed_prefix.size()));
  // This bound keeps the subtraction for body_size from wrapping below zero. Exactly 28 bytes is
  // valid and stands for an empty value.
  if (!bytes || bytes->size() < nonce_size + tag_size) return fail("cannot unprotect the value: damaged");
  // A missing key file is created here too; a value sealed under an earlier key then fails the tag
  // check below.
  auto key = user_key();
  if (!key) return fail("cannot unprotect the value: " + key.error());
  const std::size_t body_size = bytes->size() - nonce_size - tag_size;
  unsigned char* nonce = bytes->data();
  unsigned char* body = nonce + nonce_size;
  unsigned char* tag = body + body_size;
  std::string plain(body_size, '\0');
  auto* out = reinterpret_cast<unsigned char*>(plain.data());
  cipher_ctx ctx(EVP_CIPHER_CTX_new());
  int n = 0;
  // The tag has to be set before the final step, which is where it is compared. Until that
  // succeeds the decrypted bytes are unverified, so plain is returned only when the whole chain
  // has passed.
  const bool opened =
      ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key->data(), nonce) == 1 &&
      EVP_DecryptUpdate(ctx.get(), nullptr, &n, reinterpret_cast<const unsigned char*>(associated_data.data()),
                        static_cast<int>(associated_data.size())) == 1 &&
      EVP_DecryptUpdate(ctx.get(), out, &n, body, static_cast<int>(body_size)) == 1 &&
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(tag_size), tag) == 1 &&
      EVP_DecryptFinal_ex(ctx.get(), out + n, &n) == 1;
  if (!opened) return fail("cannot unprotect the value: it was protected for another user or is damaged");
  return plain;
}

}  // namespace tovane::platform
