#pragma once
// The pinned clients of the team server certificates a proxy run forwards to, each made on first
// use and kept, so that every request to one server shares one TLS setup and the context made
// from it (one per runtime thread). Every request still opens its own connection with a full
// handshake and the pin check.

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "base/guarded.hpp"
#include "base/result.hpp"
#include "hub/pin_verifier.hpp"

namespace tovane::hub {

class pinned_client_cache {
 public:
  // The client for a fingerprint, or build_pinned_client's failure text. Any thread.
  result<pinned_client> get(const std::string& fingerprint);

  // The most fingerprints kept: the primary, the backup and a server that just moved or changed
  // its certificate. The one used least recently goes first.
  static constexpr std::size_t capacity = 4;

 private:
  guarded<std::vector<std::pair<std::string, pinned_client>>> clients_;  // the most recently used last
};

}  // namespace tovane::hub
