#pragma once
// A page's raw HTTP/1 connection to a server on 127.0.0.1 (the team proxy, a listener of the
// program): bytes go out exactly as given, answers are parsed with Beast. Each read waits at most
// the read limit for the next bytes, so that a server that never answers fails the test instead of
// hanging it. Blocking; one thread at a time per connection.

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tovane::kit {

// One answer as the page read it.
struct page_reply {
  unsigned status = 0;  // 0 when no whole head came
  std::vector<std::pair<std::string, std::string>> fields;
  std::string body;
  bool closed = false;  // the server closes the connection after it

  // The value of the first field with exactly this name.
  std::optional<std::string> field(std::string_view name) const;
};

// "GET {target} HTTP/1.1" with "host: 127.0.0.1:{port}", the extra field lines (each ending in
// CRLF) and the blank line.
std::string get_request(unsigned short port, std::string_view target, std::string_view extra = "");

class page_client {
 public:
  // Connects to 127.0.0.1:port; throws std::system_error when that fails.
  explicit page_client(unsigned short port, std::chrono::milliseconds read_limit = std::chrono::seconds(20));
  ~page_client();
  page_client(page_client&& other) noexcept;
  page_client& operator=(page_client&& other) noexcept;

  // Writes all the bytes; throws std::system_error when the connection broke.
  void send(std::string_view bytes);
  // Writes all the bytes; answers false when the connection broke first (a server may answer and
  // close before it has read them all).
  bool try_send(std::string_view bytes) noexcept;
  // Reads one answer (to a HEAD request: without a body); status 0 when no whole head came.
  page_reply read(bool head_request = false);
  // The next bytes that come, at most max of them; empty when the connection ended or nothing came.
  std::string read_some(std::size_t max);
  // Everything until the server closes the connection, or until nothing came for the read limit.
  std::string read_to_close();
  // The bytes received until they hold the marker, the connection ends, or nothing came for the
  // read limit.
  std::string read_until(std::string_view marker);
  // How long each later read waits for the next bytes.
  void set_read_limit(std::chrono::milliseconds limit) { read_limit_ = limit; }
  // Whether the last read ended because nothing came for the read limit.
  bool timed_out() const { return timed_out_; }
  // Ends the page's sending side: no more requests follow. False when the connection is gone.
  bool end_sending() noexcept;
  // Whether the server closed the connection, reading what is still there without waiting.
  bool server_closed();
  void close() noexcept;
  bool is_open() const { return fd_ >= 0; }

 private:
  // Waits up to the read limit and receives at most max bytes into out; false at the end of the
  // connection, on an error or when nothing came (timed_out_ then set).
  bool receive(std::string& out, std::size_t max);

  int fd_ = -1;
  std::chrono::milliseconds read_limit_;
  std::string unread_;  // bytes received after the last answer read
  bool timed_out_ = false;
};

}  // namespace tovane::kit
