#pragma once
// HTTP/1.1 written by hand where every byte must go out as given: a head whose fields keep their
// order and spelling, and the chunked framing of a body, gathered so that each step is one write.

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/buffer.hpp>

#include "net/http_types.hpp"

namespace tovane::net {

// A message head built line by line: the start line, each field as given, then the empty line.
class head_text {
 public:
  // Starts "{method} {target} HTTP/1.1".
  static head_text request(std::string_view method, std::string_view target);
  // Starts "HTTP/1.1 {status} {reason}", with the standard reason of the status.
  static head_text response(unsigned status);

  head_text& field(std::string_view name, std::string_view value);
  head_text& fields(const header_list& list);
  // The head with its closing empty line.
  std::string finish() &&;

 private:
  head_text() { text_.reserve(512); }
  std::string text_;
};

// The buffers of one gathered write: a head, body bytes, a chunk with its framing, the last chunk.
// They point at what was added, which must outlive the write; the chunk's size line is held here.
class gathered_write {
 public:
  // Adds bytes as they are: a head, or a piece of a body that is not chunked.
  void add(std::string_view bytes);
  // Adds a piece of a chunked body: its size line, the piece and its CRLF. One chunk per write.
  void add_chunk(std::string_view piece);
  // Adds the last chunk, "0\r\n\r\n", which ends a chunked body without trailers.
  void add_last_chunk();

  const std::vector<boost::asio::const_buffer>& buffers() const { return buffers_; }
  bool empty() const { return buffers_.empty(); }
  // Forgets everything added, for the next write.
  void clear();

 private:
  std::vector<boost::asio::const_buffer> buffers_;
  std::array<char, 24> size_line_{};
  bool has_chunk_ = false;
};

}  // namespace tovane::net
