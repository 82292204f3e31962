/*
 * Decodes two Base64 texts into a key and a signature record, then makes two Ed25519 checks with
 * that one key. The first covers the data, or its BLAKE2b digest when the signature line is marked
 * as prehashed. The second covers the first signature joined with the trusted comment, which ties
 * the comment to that signature. The readers answer nothing on malformed input, and the last
 * function turns each outcome into a result or one of three failure texts.
 */
#include "update/minisign_verify.hpp"

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <openssl/evp.h>

#include "update/strict_base64.hpp"

namespace tovane::update {
namespace {

constexpr std::string_view bad_encoding = "Invalid encoding in minisign data";
constexpr std::string_view other_key = "The signature was created with a different key than the one provided";
constexpr std::string_view not_verified = "The signature verification failed";
constexpr std::string_view untrusted_prefix = "untrusted comment: ";
constexpr std::string_view trusted_prefix = "trusted comment: ";

struct public_key {
  std::string key_id;  // 8 bytes as stored in the key line
  std::string key;     // 32 bytes
};

struct signature_file {
  bool prehashed = false;
  std::string key_id;  // 8 bytes as stored in the signature line
  std::string signature;
  std::string trusted_comment;
  std::string global_signature;
};

// Lines split at LF with one CR before it removed; a missing last line end is accepted.
std::vector<std::string_view> lines_of(std::string_view text) {
  // The views point into the caller's text, which must outlive them. "a\r\nb\n" gives "a" and "b":
  // after the final LF the rest is empty, so no empty third line is added.
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto end = text.find('\n');
    auto line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

std::optional<public_key> read_public_key(std::string_view base64) {
  const auto file = decode_base64_strict(base64);
  if (!file) return std::nullopt;
  const auto lines = lines_of(*file);
  if (lines.size() < 2) return std::nullopt;
  // The key line is itself Base64 inside the decoded file. Its 42 bytes are a 2-byte mark, the
  // 8-byte key id and the 32-byte key, so the length test also keeps both substr calls in range.
  const auto key_line = decode_base64_strict(lines[1]);
  if (!key_line || key_line->size() != 42 || key_line->compare(0, 2, "Ed") != 0) return std::nullopt;
  return public_key{key_line->substr(2, 8), key_line->substr(10, 32)};
}

std::optional<signature_file> read_signature(std::string_view base64) {
  const auto file = decode_base64_strict(base64);
  if (!file) return std::nullopt;
  const auto lines = lines_of(*file);
  // The count is tested first, so the indexing here and below stays inside the list.
  if (lines.size() < 4 || !lines[0].starts_with(untrusted_prefix) || !lines[2].starts_with(trusted_prefix))
    return std::nullopt;
  const auto signature_line = decode_base64_strict(lines[1]);
  const auto global = decode_base64_strict(lines[3]);
  if (!signature_line || signature_line->size() != 74 || !global || global->size() != 64) return std::nullopt;
  signature_file out;
  const auto algorithm = signature_line->substr(0, 2);
  if (algorithm == "ED")
    out.prehashed = true;
  else if (algorithm != "Ed")
    return std::nullopt;
  out.key_id = signature_line->substr(2, 8);
  out.signature = signature_line->substr(10, 64);
  // Copied, because the views die with the decoded file. The prefix is cut off since the global
  // signature covers the comment's text alone.
  out.trusted_comment = std::string(lines[2].substr(trusted_prefix.size()));
  out.global_signature = *global;
  return out;
}

struct pkey_free {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct md_ctx_free {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

bool ed25519_verifies(const std::string& key, std::string_view signature, std::string_view message) {
  std::unique_ptr<EVP_PKEY, pkey_free> pkey(EVP_PKEY_new_raw_public_key(
      EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(key.data()), key.size()));
  std::unique_ptr<EVP_MD_CTX, md_ctx_free> ctx(EVP_MD_CTX_new());
  // Ed25519 does its own hashing, so no digest is named, and OpenSSL takes the whole message in
  // one call. A return of 1 means a match; zero and negative error codes both become false.
  if (!pkey || !ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
  return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                          reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
}

std::optional<std::string> blake2b_512(std::string_view data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_Digest(data.data(), data.size(), digest, &size, EVP_blake2b512(), nullptr) != 1) return std::nullopt;
  return std::string(reinterpret_cast<const char*>(digest), size);
}

}  // namespace

tovane::result<void> verify_minisign(std::string_view data, std::string_view signature_base64,
                                     std::string_view public_key_base64) {
  const auto key = read_public_key(public_key_base64);
  const auto signature = read_signature(signature_base64);
  if (!key || !signature) return tovane::fail(std::string(bad_encoding));
  if (key->key_id != signature->key_id) return tovane::fail(std::string(other_key));
  // Declared outside the branch because the view given to the check below points into it.
  std::optional<std::string> digest;
  if (signature->prehashed) {
    digest = blake2b_512(data);
    if (!digest) return tovane::fail(std::string(not_verified));
  }
  if (!ed25519_verifies(key->key, signature->signature, digest ? std::string_view(*digest) : data))
    return tovane::fail(std::string(not_verified));
  // The signed message is the 64 raw signature bytes followed directly by the comment, with no
  // separator.
  const std::string signed_comment = signature->signature + signature->trusted_comment;
  if (!ed25519_verifies(key->key, signature->global_signature, signed_comment))
    return tovane::fail(std::string(not_verified));
  return tovane::ok();
}

}  // namespace tovane::update
