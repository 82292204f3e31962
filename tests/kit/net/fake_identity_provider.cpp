/*
 * Acts as the authorization endpoint of an OAuth sign-in: each request to /authorize is logged and
 * redirected back with a code or a scripted fault. Codes issued normally are stored with their
 * request's parameters until redeem() hands them out, once each. The mutex covers the chosen
 * answer, the logs and the codes, which the handler shares with the test.
 */
#include "net/fake_identity_provider.hpp"

#include <algorithm>
#include <map>
#include <random>

#include <openssl/evp.h>

#include "net/form_urlencoded.hpp"

namespace tovane::kit {
namespace {

std::string fresh_code() {
  static constexpr char hex[] = "0123456789abcdef";
  std::random_device random;
  std::string out;
  for (int i = 0; i < 32; ++i) out += hex[random() % 16];
  return out;
}

// A repeated name keeps its last value: "a=1&a=2" gives a = 2.
std::map<std::string, std::string> last_values(const std::string& query) {
  std::map<std::string, std::string> out;
  for (auto& [name, value] : net::form_decode(query)) out[name] = value;
  return out;
}

}  // namespace

std::string s256_challenge(const std::string& verifier) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(verifier.data(), verifier.size(), digest, &length, EVP_sha256(), nullptr);
  // A 32-byte digest needs 4 * 11 = 44 characters, plus one for the NUL that EVP_EncodeBlock
  // appends. It returns 44, and dropping the single "=" of padding leaves 43.
  std::string b64(4 * ((length + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(b64.data()), digest, static_cast<int>(length));
  b64.resize(static_cast<std::size_t>(n));
  std::replace(b64.begin(), b64.end(), '+', '-');
  std::replace(b64.begin(), b64.end(), '/', '_');
  b64.erase(std::remove(b64.begin(), b64.end(), '='), b64.end());
  return b64;
}

fake_identity_provider::fake_identity_provider(std::string host, unsigned short port)
    : host_(host), certificate_(test_certificate::make({host, {host, "localhost"}, {"127.0.0.1"}})) {
  server_options options;
  options.certificate = &certificate_;
  options.port = port;
  // Built in the body because the options need the address of the finished certificate and the
  // port.
  server_ = std::make_unique<loopback_server>(options);
  server_->route("GET", "/authorize", [this](const logged_request& r) {
    const auto question = r.target.find('?');
    const std::string query = question == std::string::npos ? std::string() : r.target.substr(question + 1);
    auto params = last_values(query);
    std::lock_guard lock(mutex_);
    // Logged before the answer is chosen, so refused requests appear too.
    queries_.push_back(query);
    const std::string& back = params["redirect_uri"];
    // The state was decoded with the query, so it must be encoded again to come back unchanged.
    const std::string state = net::form_encode(params["state"]);
    // The fault cases return before anything is stored, so redeem() does not know the codes they
    // send.
    switch (answer_) {
      case provider_answer::access_denied:
        return scripted_reply::redirect(302, back + "?error=access_denied&state=" + state);
      case provider_answer::wrong_state:
        return scripted_reply::redirect(302, back + "?code=" + fresh_code() + "&state=not-" + state);
      case provider_answer::long_code:
        return scripted_reply::redirect(302, back + "?code=" + std::string(513, 'c') + "&state=" + state);
      case provider_answer::code: break;
    }
    issued_code issued{fresh_code(), params["code_challenge"], params["code_challenge_method"], params["nonce"],
                       back,         params["client_id"]};
    issued_.push_back(issued);
    return scripted_reply::redirect(302, back + "?code=" + issued.code + "&state=" + state);
  });
}

std::string fake_identity_provider::authorize_url() const {
  // Port 443 is the HTTPS default, so it is left out of the address.
  return server_->port() == 443 ? "https://" + host_ + "/authorize" : server_->url("/authorize");
}

void fake_identity_provider::answer(provider_answer how) {
  std::lock_guard lock(mutex_);
  answer_ = how;
}

std::vector<std::string> fake_identity_provider::authorization_queries() const {
  std::lock_guard lock(mutex_);
  return queries_;
}

// Gives nothing for an unknown code or a second use. It does not check the verifier; the caller
// gets the stored challenge to compare with s256_challenge().
std::optional<issued_code> fake_identity_provider::redeem(const std::string& code) {
  std::lock_guard lock(mutex_);
  if (std::find(redeemed_.begin(), redeemed_.end(), code) != redeemed_.end()) return std::nullopt;
  for (const auto& issued : issued_) {
    if (issued.code == code) {
      redeemed_.push_back(code);
      return issued;
    }
  }
  return std::nullopt;
}

}  // namespace tovane::kit
