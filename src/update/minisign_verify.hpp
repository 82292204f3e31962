#pragma once
// Verification of minisign signatures: the prehashed form ("ED", Ed25519 over the BLAKE2b-512 of
// the data) and the legacy form ("Ed", Ed25519 over the data), with the signed trusted comment.

#include <string_view>

#include "base/result.hpp"

namespace tovane::update {

// Checks the data against a signature file given as padded Base64 of its four lines, with the
// public key file given as Base64 of its two lines. Fails with "Invalid encoding in minisign data"
// (unreadable key or signature), "The signature was created with a different key than the one
// provided" (key ids differ) or "The signature verification failed" (the data's signature or the
// global signature over the trusted comment does not verify). Any thread; reads the data once.
tovane::result<void> verify_minisign(std::string_view data, std::string_view signature_base64,
                                     std::string_view public_key_base64);

}  // namespace tovane::update
