// Fuzz target: the minisign signature and key reader and the strict Base64 decoder. The input is
// the public key's Base64, a line feed, the signature's Base64, a line feed, then the data. What
// the decoder accepts encodes back to the same text.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "update/minisign_verify.hpp"
#include "update/strict_base64.hpp"

using namespace tovane;

namespace {

std::string encode_base64(std::string_view bytes) {
  static constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    const std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
    std::uint32_t group = 0;
    for (std::size_t k = 0; k < 3; ++k) group = group << 8 | (k < n ? static_cast<unsigned char>(bytes[i + k]) : 0u);
    for (std::size_t k = 0; k < 4; ++k) out += k <= n ? alphabet[group >> (18 - 6 * k) & 63] : '=';
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto key_end = input.find('\n');
  const auto signature_end = key_end == std::string_view::npos ? key_end : input.find('\n', key_end + 1);
  if (signature_end == std::string_view::npos) {
    if (const auto decoded = update::decode_base64_strict(input); decoded && encode_base64(*decoded) != input)
      std::abort();
    return 0;
  }
  const auto key = input.substr(0, key_end);
  const auto signature = input.substr(key_end + 1, signature_end - key_end - 1);
  const auto payload = input.substr(signature_end + 1);
  for (const auto text : {key, signature})
    if (const auto decoded = update::decode_base64_strict(text); decoded && encode_base64(*decoded) != text)
      std::abort();
  (void)update::verify_minisign(payload, signature, key);
  return 0;
}
