/*
 * Checks the hash for JSON names in two forms: sip_hash takes its key from the caller and must
 * give fixed results, while keyed_hash takes no key and is compared with itself and with sip_hash.
 */
#include "json/keyed_hash.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace tovane::json {
namespace {

// The published SipHash-2-4 vectors: key 00 01 .. 0f, message 00 01 .. (n-1).
TEST(KeyedHash, SipHashMatchesThePublishedVectors) {
  // Each word holds eight key bytes with the lowest first, so byte 00 is the low end of the first
  // word and byte 08 that of the second.
  const sip_key key{0x0706050403020100ULL, 0x0f0e0d0c0b0a0908ULL};
  std::string message;
  for (int i = 0; i < 64; ++i) message.push_back(static_cast<char>(i));
  struct row {
    std::size_t length;
    std::uint64_t hash;
  };
  // The hash works on 8-byte words: 7 stays short of one word, 8 fills it exactly, and 15 and 63
  // leave seven bytes over.
  const row rows[] = {
      {0, 0x726fdb47dd0e0e31ULL}, {1, 0x74f839c593dc67fdULL},  {7, 0xab0200f58b01d137ULL},
      {8, 0x93f5f5799a932462ULL}, {15, 0xa129ca6149be45e5ULL}, {63, 0x958a324ceb064572ULL},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.length);
    EXPECT_EQ(sip_hash(key, std::string_view(message).substr(0, r.length)), r.hash);
  }
}

TEST(KeyedHash, TheProcessKeyIsFixedForTheProcessAndNotZero) {
  EXPECT_EQ(keyed_hash("name"), keyed_hash(std::string("name")));
  EXPECT_NE(keyed_hash("name"), sip_hash(sip_key{}, "name"));
}

}  // namespace
}  // namespace tovane::json
