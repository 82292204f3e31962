#pragma once
// The values of one sign-in's authorization request: fresh random texts for the PKCE verifier,
// the state and the nonce, the S256 challenge, and the provider URL the browser opens.
// Plain calls; any thread.

#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace tovane::hub::oidc {

// Fills the bytes from a cryptographically secure source; false when the source failed.
using random_fill = std::function<bool(std::span<unsigned char> bytes)>;

// The TLS library's default random generator (the operating system's).
bool system_random(std::span<unsigned char> bytes);

// base64url of RFC 4648 §5 without padding.
std::string base64url(std::span<const unsigned char> bytes);

// base64url of `count` fresh random bytes, or "Geen willekeurige getallen beschikbaar.".
result<std::string> random_token(std::size_t count, const random_fill& fill = system_random);

// The S256 challenge of RFC 7636: base64url of the SHA-256 of the verifier's characters.
std::string code_challenge(std::string_view verifier);

// The endpoint with the eight pairs of the request appended to its query (its fragment kept last),
// serialised by the web's URL rules; fails with "Ongeldig inlogadres van de server." when it does
// not parse and "De server gaf een onveilig inlogadres." when it is not https.
result<std::string> authorization_url(std::string_view endpoint, std::string_view client_id,
                                      std::string_view redirect_uri, std::string_view challenge, std::string_view state,
                                      std::string_view nonce);

}  // namespace tovane::hub::oidc
