/*
 * Builds a self-signed certificate in memory, writes it and its key out as PEM, and takes its
 * fingerprint. make() does the work; the other factories only vary its options. Names and dates
 * are filled in before the signature, which covers them. The fingerprint comes from the finished
 * PEM through the openssl program, and the plain form is derived from the printed one.
 */
#include "net/test_certificate.hpp"

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "common/temp_dir.hpp"

namespace tovane::kit {
namespace {

// The free function is part of the type, so the pointer carries no deleter state. It must return
// void: BIO_free_all fits, BIO_free returns int and would not.
template <class T, void (*Free)(T*)>
using owned = std::unique_ptr<T, std::integral_constant<decltype(Free), Free>>;

std::string bio_text(BIO* bio) {
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<std::size_t>(size));
}

void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test certificate: ") + what);
}

// Runs the openssl program on the PEM text to get the SHA-256 fingerprint "AA:BB:…".
std::string openssl_fingerprint(const std::string& pem) {
  const temp_dir dir("cert");
  const auto file = dir.path("certificate.pem");
  // The temporary stream closes at the end of this statement, so the text is written out before
  // openssl reads it.
  std::ofstream(file) << pem;
  const std::string command = "openssl x509 -noout -fingerprint -sha256 -in '" + file.string() + "'";
  std::string output;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe)) output += buffer;
    ::pclose(pipe);
  }
  const auto eq = output.find('=');
  // Also reached when popen fails, as output then stays empty.
  check(eq != std::string::npos, "openssl program gave no fingerprint");
  std::string value = output.substr(eq + 1);
  while (!value.empty() && std::isspace(static_cast<unsigned char>(value.back()))) value.pop_back();
  return value;
}

}  // namespace

test_certificate test_certificate::make(const certificate_options& options) {
  owned<EVP_PKEY, EVP_PKEY_free> key(EVP_EC_gen("P-256"));
  check(key != nullptr, "key");
  owned<X509, X509_free> cert(X509_new());
  // Versions count from 0, so 2 is X.509 v3, the one that allows extensions.
  check(X509_set_version(cert.get(), 2) == 1, "version");
  unsigned char serial[8];
  RAND_bytes(serial, sizeof serial);
  // A first byte of 0xf3 becomes 0x73; DER would put a zero byte before one with its top bit set.
  serial[0] &= 0x7f;
  owned<BIGNUM, BN_free> serial_number(BN_bin2bn(serial, sizeof serial, nullptr));
  BN_to_ASN1_INTEGER(serial_number.get(), X509_get_serialNumber(cert.get()));
  // The offset is in seconds from now: -1 day gives -86400.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), static_cast<long>(options.valid_from_days) * 86400);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), static_cast<long>(options.valid_until_days) * 86400);
  X509_set_pubkey(cert.get(), key.get());
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(options.common_name.c_str()), -1, -1, 0);
  // Issuer equal to subject, as a self-signed certificate needs; the name is copied, so it must be
  // complete by now.
  X509_set_issuer_name(cert.get(), name);

  std::string alt;
  for (const auto& d : options.dns_names) alt += (alt.empty() ? "" : ",") + ("DNS:" + d);
  for (const auto& ip : options.ip_addresses) alt += (alt.empty() ? "" : ",") + ("IP:" + ip);
  if (!alt.empty()) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, cert.get(), cert.get(), nullptr, nullptr, 0);
    owned<X509_EXTENSION, X509_EXTENSION_free> ext(
        X509V3_EXT_conf_nid(nullptr, &ctx, NID_subject_alt_name, alt.c_str()));
    check(ext != nullptr, "subject alternative name");
    X509_add_ext(cert.get(), ext.get(), -1);
  }
  // X509_sign returns the signature's length on success, not 1.
  check(X509_sign(cert.get(), key.get(), EVP_sha256()) > 0, "sign");

  test_certificate out;
  {
    owned<BIO, BIO_free_all> bio(BIO_new(BIO_s_mem()));
    PEM_write_bio_X509(bio.get(), cert.get());
    out.certificate_pem_ = bio_text(bio.get());
  }
  {
    owned<BIO, BIO_free_all> bio(BIO_new(BIO_s_mem()));
    PEM_write_bio_PrivateKey(bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr);
    out.key_pem_ = bio_text(bio.get());
  }
  out.fingerprint_colons_ = openssl_fingerprint(out.certificate_pem_);
  // Of 95 characters, 32 pairs and 31 colons, 64 digits remain.
  for (char c : out.fingerprint_colons_)
    if (c != ':') out.fingerprint_.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  check(out.fingerprint_.size() == 64, "fingerprint length");
  return out;
}

test_certificate test_certificate::self_signed() { return make(); }

test_certificate test_certificate::expired() {
  certificate_options options;
  options.valid_from_days = -30;
  options.valid_until_days = -1;
  return make(options);
}

test_certificate test_certificate::for_host(const std::string& host) {
  certificate_options options;
  options.common_name = host;
  options.dns_names = {host};
  options.ip_addresses = {};
  return make(options);
}

}  // namespace tovane::kit
