#pragma once
// Certificate pinning for team servers: the TLS verifier accepts only the certificate whose
// SHA-256 fingerprint (of its whole DER form) equals the pinned one, or, in capture mode, records
// the fingerprint it saw and accepts any certificate. Chain, host name and dates play no part.

#include <memory>
#include <optional>
#include <string>

#include "base/guarded.hpp"
#include "base/result.hpp"
#include "net/http_types.hpp"

struct evp_md_st;
struct x509_store_ctx_st;

namespace tovane::hub {

// The text of the verifier's refusal, the underlying cause of a failed pinned request.
inline constexpr const char* pin_mismatch_text =
    "het certificaat van de server komt niet overeen met de vastgelegde vingerafdruk";

// The fingerprint seen by the last capture-mode handshake; shared between a caller and its verifier.
using fingerprint_slot = guarded<std::optional<std::string>>;

class PinVerifier {
 public:
  // fp: 64 lower-case hexadecimal digits, compared only without a record slot (capture mode).
  PinVerifier(std::string fp, std::shared_ptr<fingerprint_slot> record);

  // Checks the end-entity certificate of a handshake; the TLS library calls it. Any thread.
  bool verify(x509_store_ctx_st* store) const;
  // A debug form naming the verifier and its fields.
  std::string describe() const;

  const std::string& fp() const { return fp_; }

 private:
  std::string fp_;
  std::shared_ptr<fingerprint_slot> record_;
  // SHA-256 fetched once: an implicit fetch per handshake takes the provider store's locks.
  std::shared_ptr<evp_md_st> sha256_;
};

// TLS 1.3 and 1.2 with the team servers' suites, groups and signature schemes, ALPN "http/1.1",
// no session resumption, and a new PinVerifier as the certificate check.
result<std::shared_ptr<const net::tls_config>> pin_tls_config(std::string fp, std::shared_ptr<fingerprint_slot> record);

// An HTTPS client for one team server: its TLS setup and whole-request time-out.
struct pinned_client {
  std::shared_ptr<const net::tls_config> tls;
  std::optional<net::duration> timeout;

  // A request through this client, with its TLS setup and time-out filled in.
  net::http_request request(std::string method, std::string url) const;
};

// Builds the client for a fingerprint in any form normalize_fingerprint accepts; fails with
// "ongeldige vingerafdruk" when it is not one. The time-out is real time: pass it through the clock.
result<pinned_client> build_pinned_client(std::string_view fingerprint, std::optional<net::duration> timeout);

}  // namespace tovane::hub
