#include "net/reply_text.hpp"

#include "platform/process.hpp"

namespace tovane::net {

result<std::string> read_reply_text(const http_reply& reply) {
  if (reply.body_error) return fail(*reply.body_error);
  return platform::decode_output(reply.response.body);
}

}  // namespace tovane::net
