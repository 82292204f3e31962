/*
 * Turns reply bytes into valid UTF-8 text. Valid input is copied whole; otherwise the decoder
 * walks it sequence by sequence, and invalid_run tells it how far to skip after a failure. A reply
 * whose body was cut off yields its error instead of partial text.
 */
#include "net/reply_text.hpp"

#include "base/utf8.hpp"

namespace tovane::net {
namespace {

bool in(unsigned char c, unsigned char low, unsigned char high) { return c >= low && c <= high; }

// How many bytes of an invalid sequence at text[pos] form its maximal valid prefix (at least 1).
std::size_t invalid_run(std::string_view text, std::size_t pos) {
  const auto lead = static_cast<unsigned char>(text[pos]);
  std::size_t need = 0;
  unsigned char low = 0x80, high = 0xBF;
  if (in(lead, 0xC2, 0xDF)) {
    need = 1;
  } else if (in(lead, 0xE0, 0xEF)) {
    need = 2;
    // The second byte has a narrower range after four leads: E0 and F0 would otherwise allow
    // overlong forms, ED surrogates, and F4 values above U+10FFFF.
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (in(lead, 0xF0, 0xF4)) {
    need = 3;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 1;
  }
  std::size_t run = 1;
  // Stops at the first byte that cannot continue the sequence, so that byte is decoded afresh: E2
  // 82 41 gives a run of 2, one replacement, then "A".
  for (std::size_t i = 0; i < need && pos + run < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[pos + run]);
    if (!(i == 0 ? in(c, low, high) : in(c, 0x80, 0xBF))) break;
    ++run;
  }
  return run;
}

}  // namespace

std::string decode_utf8_lossy(std::string_view bytes) {
  if (utf8::is_valid(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() + 8);
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    const std::size_t at = pos;
    if (utf8::decode(bytes, pos)) {
      out.append(bytes.substr(at, pos - at));
    } else {
      out += "\xEF\xBF\xBD";
      // Counted from the saved start, whatever decode did to pos. The run is at least 1, so the
      // loop advances.
      pos = at + invalid_run(bytes, at);
    }
  }
  return out;
}

result<std::string> read_reply_text(const http_reply& reply) {
  if (reply.body_error) return fail(*reply.body_error);
  return decode_utf8_lossy(reply.response.body);
}

}  // namespace tovane::net
