/*
 * Computes SipHash-2-4: the key is mixed into four state words, the data is absorbed eight bytes
 * at a time, and four last rounds precede the folding into 64 bits. keyed_hash uses a key that
 * lives as long as the process, so its values must not be stored or compared between runs.
 */
#include "json/keyed_hash.hpp"

#include <bit>
#include <cstddef>
#include <random>

namespace tovane::json {
namespace {

struct sip_state {
  std::uint64_t v0, v1, v2, v3;

  void round() {
    v0 += v1;
    v1 = std::rotl(v1, 13);
    v1 ^= v0;
    v0 = std::rotl(v0, 32);
    v2 += v3;
    v3 = std::rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = std::rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = std::rotl(v1, 17);
    v1 ^= v2;
    v2 = std::rotl(v2, 32);
  }

  void absorb(std::uint64_t m) {
    v3 ^= m;
    round();
    round();
    v0 ^= m;
  }
};

// Little-endian, whatever the machine's order; compilers make this one load where they can.
std::uint64_t load_le(const unsigned char* p, std::size_t n) {
  std::uint64_t word = 0;
  for (std::size_t i = 0; i < n; ++i) word |= std::uint64_t{p[i]} << (8 * i);
  return word;
}

sip_key random_key() {
  std::random_device source;
  const auto word = [&] { return (std::uint64_t{source()} << 32) | std::uint64_t{source()}; };
  const std::uint64_t k0 = word();
  return sip_key{k0, word()};
}

}  // namespace

std::uint64_t sip_hash(const sip_key& key, std::string_view data) {
  sip_state s{key.k0 ^ 0x736f6d6570736575ULL, key.k1 ^ 0x646f72616e646f6dULL, key.k0 ^ 0x6c7967656e657261ULL,
              key.k1 ^ 0x7465646279746573ULL};
  const auto* p = reinterpret_cast<const unsigned char*>(data.data());
  // The length rounded down to a multiple of 8: 19 bytes give 16, which leaves 3 for the last
  // word.
  const std::size_t whole = data.size() & ~std::size_t{7};
  for (std::size_t i = 0; i < whole; i += 8) s.absorb(load_le(p + i, 8));
  // Absorbed even when no bytes are left. The length's low byte sits on top, so data that differs
  // only in trailing zero bytes still gives different words.
  s.absorb((std::uint64_t{data.size()} << 56) | load_le(p + whole, data.size() - whole));
  s.v2 ^= 0xff;
  for (int i = 0; i < 4; ++i) s.round();
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

std::uint64_t keyed_hash(std::string_view data) {
  // Initialised once, even when several threads make the first call together.
  static const sip_key key = random_key();
  return sip_hash(key, data);
}

}  // namespace tovane::json
