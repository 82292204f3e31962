#pragma once
// Percent-encoding of URL text: one encoder that takes the set of bytes to escape, and one decoder.
// Pure text functions; any thread.

#include <string>
#include <string_view>

namespace tovane::net {

// The value of one hexadecimal digit of either case, or -1 for any other byte.
int hex_digit_value(char c) noexcept;

// Appends "%" and the byte's two upper-case hexadecimal digits.
void append_percent_escape(std::string& out, unsigned char byte);

// The text with every byte for which escaped(byte) holds written as "%" and two upper-case
// hexadecimal digits; every other byte as it is.
template <class Escaped>
std::string percent_encode(std::string_view text, Escaped escaped) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    if (escaped(static_cast<unsigned char>(c)))
      append_percent_escape(out, static_cast<unsigned char>(c));
    else
      out += c;
  }
  return out;
}

// The text with each "%" and two hexadecimal digits replaced by that byte; a "%" without two
// hexadecimal digits after it stays as written.
std::string percent_decode(std::string_view text);

}  // namespace tovane::net
