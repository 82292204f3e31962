#pragma once
// A keyed hash for tables whose keys come from outside: without the key nobody can choose keys
// that collide, so a table of them stays fast whatever a sender picks.

#include <cstdint>
#include <string_view>

namespace tovane::json {

struct sip_key {
  std::uint64_t k0 = 0;
  std::uint64_t k1 = 0;
};

// SipHash-2-4 of data under key. Any thread.
std::uint64_t sip_hash(const sip_key& key, std::string_view data);

// sip_hash under a key drawn from the system's random source once per process. Any thread.
std::uint64_t keyed_hash(std::string_view data);

}  // namespace tovane::json
