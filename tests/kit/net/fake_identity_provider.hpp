#pragma once
// A fake identity provider: HTTPS on 127.0.0.1 with a certificate made at test time for its host
// name. Its authorization endpoint records each query and sends the browser back to the
// redirect_uri with a code and the state (or, on request, a refusal or a broken answer). The fake
// team server redeems the codes it issued, once each.

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "net/loopback_server.hpp"
#include "net/test_certificate.hpp"

namespace tovane::kit {

// How the authorization endpoint answers.
enum class provider_answer { code, access_denied, wrong_state, long_code };

// What the provider saw when it issued a code.
struct issued_code {
  std::string code;
  std::string challenge;
  std::string challenge_method;
  std::string nonce;
  std::string redirect_uri;
  std::string client_id;
};

class fake_identity_provider {
 public:
  // host: the name the certificate is made for (besides 127.0.0.1); port 0 picks a free port.
  explicit fake_identity_provider(std::string host = "localhost", unsigned short port = 0);

  // "https://127.0.0.1:PORT/authorize"; on port 443 (inside a private network namespace, for a
  // browser that resolves the host to 127.0.0.1) "https://HOST/authorize".
  std::string authorize_url() const;
  const test_certificate& certificate() const { return certificate_; }
  loopback_server& server() { return *server_; }

  void answer(provider_answer how);
  // The raw query of every authorization request, in order.
  std::vector<std::string> authorization_queries() const;
  // The issued code's record, once: a second redemption, or an unknown code, gives none.
  std::optional<issued_code> redeem(const std::string& code);

 private:
  std::string host_;
  test_certificate certificate_;
  std::unique_ptr<loopback_server> server_;
  mutable std::mutex mutex_;
  provider_answer answer_ = provider_answer::code;
  std::vector<std::string> queries_;
  std::vector<issued_code> issued_;
  std::vector<std::string> redeemed_;
};

// base64url (no padding) of the SHA-256 of a text: the S256 challenge of a verifier.
std::string s256_challenge(const std::string& verifier);

}  // namespace tovane::kit
