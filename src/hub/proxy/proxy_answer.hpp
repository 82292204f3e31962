#pragma once
// The proxy's answer to a page: status, ordered header fields and a streamed body of one of three
// kinds (a finished text, a constant page, a team server's relayed body).

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <boost/asio/awaitable.hpp>

#include "net/http_types.hpp"

namespace tovane::hub {

class UpstreamResponseBody;

// One step of a body: a piece of data, the end, or a failure that cuts the body off.
struct body_frame {
  enum class kind { data, end, failure };
  kind what = kind::end;
  std::string_view data;  // valid until the next call
  std::string error;      // the failure's text
  bool last = false;      // a data piece after which the body ends, so the end can go out with it
};

// The body of an answer to a page. A text body is one piece of known size; a relayed body reports
// neither size nor end in advance. Driven by one coroutine at a time.
class ProxyBody {
 public:
  static ProxyBody from_text(std::string text);
  // A body over a constant that outlives every answer; nothing is copied.
  static ProxyBody from_constant(std::string_view text);
  static ProxyBody relayed(std::unique_ptr<UpstreamResponseBody> body);

  ProxyBody(ProxyBody&&) noexcept;
  ProxyBody& operator=(ProxyBody&&) noexcept;
  ~ProxyBody();

  // The exact size when known in advance (text bodies only).
  std::optional<std::size_t> exact_size() const;
  boost::asio::awaitable<body_frame> next();

 private:
  struct text_state {
    text_state() {}
    std::string owned;
    std::string_view view;
    bool sent = false;
  };
  ProxyBody() = default;
  std::variant<text_state, std::unique_ptr<UpstreamResponseBody>> content_;
};

struct proxy_answer {
  unsigned status = 200;
  net::header_list fields;
  ProxyBody body;
};

// The 502 answer with content-type "application/json" and the body
// {"error":"server_unreachable","message":…} holding the message as given. Never fails.
proxy_answer proxy_error_response(std::string_view message);

}  // namespace tovane::hub
