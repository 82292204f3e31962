/*
 * Builds HTTPS clients that trust one certificate by its fingerprint. build_pinned_client
 * normalizes the fingerprint and pin_tls_config wraps it in a PinVerifier, whose raw pointer is
 * handed to each TLS context that configure sets up. During a handshake OpenSSL calls
 * verify_callback, which leads back to that verifier's verify. A record slot switches the verifier
 * from comparing to capturing, and build_pinned_client passes none, so its clients compare.
 */
#include "hub/pin_verifier.hpp"

#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include "hub/server_address.hpp"

namespace tovane::hub {
namespace {

constexpr const char* tls13_suites = "TLS_AES_256_GCM_SHA384:TLS_AES_128_GCM_SHA256:TLS_CHACHA20_POLY1305_SHA256";
constexpr const char* tls12_suites =
    "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-ECDSA-CHACHA20-POLY1305:"
    "ECDHE-RSA-AES256-GCM-SHA384:ECDHE-RSA-AES128-GCM-SHA256:ECDHE-RSA-CHACHA20-POLY1305";
constexpr const char* key_groups = "X25519:P-256:P-384";
constexpr const char* signature_schemes =
    "ecdsa_secp384r1_sha384:ecdsa_secp256r1_sha256:ed25519:rsa_pss_rsae_sha512:rsa_pss_rsae_sha384:"
    "rsa_pss_rsae_sha256:rsa_pkcs1_sha512:rsa_pkcs1_sha384:rsa_pkcs1_sha256";

// Gives two lower-case digits per byte, high half first: 0xa7 becomes "a" then "7". A null md or a
// failed digest gives the empty string, which verify treats as a refusal.
std::string hex_digest(const EVP_MD* md, const unsigned char* der, std::size_t size) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (!md || EVP_Digest(der, size, digest, &length, md, nullptr) != 1) return {};
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * length);
  for (unsigned i = 0; i < length; ++i) {
    out.push_back(hex[digest[i] >> 4]);
    out.push_back(hex[digest[i] & 0x0f]);
  }
  return out;
}

int verify_callback(X509_STORE_CTX* store, void* arg) {
  return static_cast<const PinVerifier*>(arg)->verify(store) ? 1 : 0;
}

}  // namespace

// A failed fetch leaves sha256_ null and is not reported here; verify then refuses every
// certificate, in capture mode too.
PinVerifier::PinVerifier(std::string fp, std::shared_ptr<fingerprint_slot> record)
    : fp_(std::move(fp)), record_(std::move(record)), sha256_(EVP_MD_fetch(nullptr, "SHA256", nullptr), &EVP_MD_free) {}

bool PinVerifier::verify(x509_store_ctx_st* store) const {
  X509* leaf = X509_STORE_CTX_get0_cert(store);
  unsigned char* der = nullptr;
  // With der null, i2d_X509 allocates the buffer itself, hence the OPENSSL_free below. A missing
  // leaf becomes -1 and shares the exit of a failed encoding, where there is nothing to free.
  const int size = leaf ? i2d_X509(leaf, &der) : -1;
  if (size <= 0) {
    X509_STORE_CTX_set_error(store, X509_V_ERR_APPLICATION_VERIFICATION);
    return false;
  }
  const std::string seen = hex_digest(sha256_.get(), der, static_cast<std::size_t>(size));
  OPENSSL_free(der);
  if (seen.empty()) {
    X509_STORE_CTX_set_error(store, X509_V_ERR_APPLICATION_VERIFICATION);
    return false;
  }
  // Tested after the digest check, so the slot receives only a complete fingerprint; fp_ plays no
  // part on this path.
  if (record_) {
    record_->set(seen);
    return true;
  }
  if (seen == fp_) return true;
  X509_STORE_CTX_set_error(store, X509_V_ERR_APPLICATION_VERIFICATION);
  return false;
}

std::string PinVerifier::describe() const {
  return "PinVerifier { fp: \"" + fp_ + "\", provider: default, record: " + (record_ ? "capture" : "none") + " }";
}

result<std::shared_ptr<const net::tls_config>> pin_tls_config(std::string fp,
                                                              std::shared_ptr<fingerprint_slot> record) {
  auto verifier = std::make_shared<const PinVerifier>(std::move(fp), std::move(record));
  auto config = std::make_shared<net::tls_config>();
  config->alpn = {"http/1.1"};
  config->configure = [verifier](ssl_ctx_st* ctx) -> result<void> {
    if (SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION) != 1 ||
        SSL_CTX_set_max_proto_version(ctx, TLS1_3_VERSION) != 1 || SSL_CTX_set_ciphersuites(ctx, tls13_suites) != 1 ||
        SSL_CTX_set_cipher_list(ctx, tls12_suites) != 1 || SSL_CTX_set1_groups_list(ctx, key_groups) != 1 ||
        SSL_CTX_set1_sigalgs_list(ctx, signature_schemes) != 1)
      return fail("no usable TLS configuration");
    // Every connection makes a full handshake, so every connection is verified.
    SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_OFF);
    SSL_CTX_set_options(ctx, SSL_OP_NO_TICKET);
    // On a client, SSL_VERIFY_PEER is what makes a refusal by the callback end the handshake;
    // under SSL_VERIFY_NONE it would carry on.
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
    // This callback replaces OpenSSL's own chain verification. The context does not own the
    // verifier: the shared_ptr captured by configure, or by a copy of it, must live as long as the
    // context is in use.
    SSL_CTX_set_cert_verify_callback(ctx, &verify_callback, const_cast<PinVerifier*>(verifier.get()));
    return ok();
  };
  return std::shared_ptr<const net::tls_config>(std::move(config));
}

net::http_request pinned_client::request(std::string method, std::string url) const {
  net::http_request r;
  r.method = std::move(method);
  r.url = std::move(url);
  r.tls = tls;
  // Without a time-out the request keeps the default of http_request.
  if (timeout) r.timeout = *timeout;
  return r;
}

result<pinned_client> build_pinned_client(std::string_view fingerprint, std::optional<net::duration> timeout) {
  // verify compares the texts exactly against lower-case digits, so an unnormalized pin, in
  // capitals for instance, would never match.
  auto fp = normalize_fingerprint(fingerprint);
  if (!fp) return fail(invalid_fingerprint_text);
  auto tls = pin_tls_config(std::move(*fp), nullptr);
  if (!tls) return fail(tls.error());
  return pinned_client{std::move(*tls), timeout};
}

}  // namespace tovane::hub
