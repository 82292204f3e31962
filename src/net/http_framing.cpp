/*
 * Builds HTTP message heads as text and collects body pieces as buffers for one write. A head
 * begins with request or response, takes its fields in call order and gives its text away in
 * finish. A gathered_write copies no body bytes: it is filled, written, then cleared before the
 * next round.
 */
#include "net/http_framing.hpp"

#include <cassert>
#include <charconv>

#include <boost/beast/http/status.hpp>

namespace tovane::net {
namespace {

// Buffers point straight at these two constants, so they need static storage that outlasts the
// write.
constexpr std::string_view crlf = "\r\n";
constexpr std::string_view last_chunk = "0\r\n\r\n";

}  // namespace

head_text head_text::request(std::string_view method, std::string_view target) {
  head_text head;
  head.text_ += method;
  head.text_ += ' ';
  head.text_ += target;
  head.text_ += " HTTP/1.1\r\n";
  return head;
}

head_text head_text::response(unsigned status) {
  namespace http = boost::beast::http;
  head_text head;
  head.text_ += "HTTP/1.1 ";
  head.text_ += std::to_string(status);
  head.text_ += ' ';
  head.text_ += http::obsolete_reason(static_cast<http::status>(status));
  head.text_ += crlf;
  return head;
}

head_text& head_text::field(std::string_view name, std::string_view value) {
  text_ += name;
  text_ += ": ";
  text_ += value;
  text_ += crlf;
  return *this;
}

head_text& head_text::fields(const header_list& list) {
  for (const auto& f : list) field(f.name, f.value);
  return *this;
}

std::string head_text::finish() && {
  text_ += crlf;
  return std::move(text_);
}

void gathered_write::add(std::string_view bytes) { buffers_.push_back(boost::asio::buffer(bytes)); }

void gathered_write::add_chunk(std::string_view piece) {
  // A second chunk would overwrite the size line that an earlier buffer still points at.
  assert(!has_chunk_);
  has_chunk_ = true;
  // Two bytes are held back for CR LF. A 64-bit size takes at most 16 hex digits, so the 22 left
  // suffice. A piece of 26 bytes gives "1a\r\n". The piece must not be empty, as size 0 marks the
  // end of the body.
  auto [end, ec] = std::to_chars(size_line_.data(), size_line_.data() + size_line_.size() - 2, piece.size(), 16);
  (void)ec;
  *end++ = '\r';
  *end++ = '\n';
  buffers_.push_back(boost::asio::buffer(size_line_.data(), static_cast<std::size_t>(end - size_line_.data())));
  buffers_.push_back(boost::asio::buffer(piece));
  buffers_.push_back(boost::asio::buffer(crlf));
}

void gathered_write::add_last_chunk() { buffers_.push_back(boost::asio::buffer(last_chunk)); }

void gathered_write::clear() {
  buffers_.clear();
  has_chunk_ = false;
}

}  // namespace tovane::net
