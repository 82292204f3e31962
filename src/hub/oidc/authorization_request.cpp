/*
 * Makes the random texts and the provider address that one sign-in sends out. Random bytes and the
 * SHA-256 digest pass through the same unpadded base64url encoder, so their text can stand in a
 * URL without escaping. Nothing is kept between calls: the caller holds on to the verifier, state
 * and nonce, because the callback and the code exchange need them again.
 */
#include "hub/oidc/authorization_request.hpp"

#include <vector>

#include <openssl/evp.h>
#include <openssl/rand.h>

#include "net/form_urlencoded.hpp"
#include "net/web_url.hpp"

namespace tovane::hub::oidc {

// RAND_bytes reports success only as 1. Its length is an int, so the span must be no longer than
// an int can hold.
bool system_random(std::span<unsigned char> bytes) {
  return RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) == 1;
}

std::string base64url(std::span<const unsigned char> bytes) {
  static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    // Three bytes make 24 bits, cut into four 6-bit indexes from the top: 4D 61 6E gives "TWFu".
    const unsigned n = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
    out += alphabet[(n >> 18) & 63];
    out += alphabet[(n >> 12) & 63];
    out += alphabet[(n >> 6) & 63];
    out += alphabet[n & 63];
  }
  const std::size_t rest = bytes.size() - i;
  // Left-over bytes are shifted up as if zeros followed: 4D alone gives "TQ", 4D 61 gives "TWE".
  if (rest == 1) {
    const unsigned n = bytes[i] << 16;
    out += alphabet[(n >> 18) & 63];
    out += alphabet[(n >> 12) & 63];
  } else if (rest == 2) {
    const unsigned n = (bytes[i] << 16) | (bytes[i + 1] << 8);
    out += alphabet[(n >> 18) & 63];
    out += alphabet[(n >> 12) & 63];
    out += alphabet[(n >> 6) & 63];
  }
  return out;
}

result<std::string> random_token(std::size_t count, const random_fill& fill) {
  std::vector<unsigned char> bytes(count);
  if (!fill(bytes)) return fail("Geen willekeurige getallen beschikbaar.");
  return base64url(bytes);
}

std::string code_challenge(std::string_view verifier) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // SHA-256 sets length to 32, which encodes to 43 characters.
  EVP_Digest(verifier.data(), verifier.size(), digest, &length, EVP_sha256(), nullptr);
  return base64url(std::span<const unsigned char>(digest, length));
}

result<std::string> authorization_url(std::string_view endpoint, std::string_view client_id,
                                      std::string_view redirect_uri, std::string_view challenge, std::string_view state,
                                      std::string_view nonce) {
  // A scheme other than http(s) parses by the URL rules too, and is unsafe rather than invalid.
  auto parts = net::parse_web_url_parts(endpoint);
  if (!parts) {
    // Compares the parser's error text, so this literal must stay equal to it, or such addresses
    // are reported as invalid instead.
    if (parts.error() == "unsupported URL scheme") return fail("De server gaf een onveilig inlogadres.");
    return fail("Ongeldig inlogadres van de server.");
  }
  if (parts->scheme != "https") return fail("De server gaf een onveilig inlogadres.");
  const auto fragment = std::move(parts->fragment);
  parts->fragment.reset();
  std::string query = parts->query.value_or(std::string());
  const std::string pairs = net::form_serialize({{"response_type", "code"},
                                                 {"client_id", std::string(client_id)},
                                                 {"redirect_uri", std::string(redirect_uri)},
                                                 {"scope", "openid profile email"},
                                                 {"code_challenge", std::string(challenge)},
                                                 {"code_challenge_method", "S256"},
                                                 {"state", std::string(state)},
                                                 {"nonce", std::string(nonce)}});
  // An endpoint query "a=1" becomes "a=1&response_type=code..."; an absent or empty one gets no
  // leading "&".
  query += (query.empty() ? "" : "&") + pairs;
  parts->query = std::move(query);
  parts->fragment = fragment;
  return parts->serialize();
}

}  // namespace tovane::hub::oidc
