#pragma once
// TLS certificates made at test time with OpenSSL: self-signed, for other names, expired, with a
// second key. The expected fingerprint is computed by the openssl command-line program, apart
// from the code under test.

#include <string>
#include <vector>

namespace tovane::kit {

struct certificate_options {
  std::string common_name = "tovane-test";
  std::vector<std::string> dns_names{"localhost"};
  std::vector<std::string> ip_addresses{"127.0.0.1"};
  // Validity relative to now, in days (negative: in the past).
  int valid_from_days = -1;
  int valid_until_days = 365;
};

class test_certificate {
 public:
  // A self-signed certificate with a fresh P-256 key.
  static test_certificate make(const certificate_options& options = {});
  // Valid for 127.0.0.1 and localhost.
  static test_certificate self_signed();
  // Its validity ended yesterday.
  static test_certificate expired();
  // Issued for another host name only.
  static test_certificate for_host(const std::string& host);

  const std::string& certificate_pem() const { return certificate_pem_; }
  const std::string& key_pem() const { return key_pem_; }
  // SHA-256 of the DER certificate as 64 lower-case hexadecimal digits (from the openssl program).
  const std::string& fingerprint() const { return fingerprint_; }
  // The same fingerprint as the openssl program prints it: upper case, pairs joined by ':'.
  const std::string& fingerprint_colons() const { return fingerprint_colons_; }

 private:
  std::string certificate_pem_;
  std::string key_pem_;
  std::string fingerprint_;
  std::string fingerprint_colons_;
};

}  // namespace tovane::kit
