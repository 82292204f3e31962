/*
 * Rules out the HTTP/2 preface, then looks for the blank line, and checks the head byte by byte
 * only once it is whole.
 */
#include "hub/proxy/request_head_scan.hpp"

namespace tovane::hub {
namespace {

constexpr std::string_view h2_preface = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";

}  // namespace

head_scan scan_request_head(std::string_view data, std::size_t& searched) {
  // Must come first, since the preface itself contains a blank line. Short data waits while it
  // still matches: "PR" needs more, "PO" goes on.
  if (data.size() >= h2_preface.size() ? data.starts_with(h2_preface) : h2_preface.starts_with(data))
    return data.size() >= h2_preface.size() ? head_scan::h2_preface : head_scan::need_more;
  const auto end = data.find("\r\n\r\n", searched);
  if (end == std::string_view::npos) {
    // Three bytes of the blank line may already be here: after 10 bytes the next search starts at
    // 7.
    searched = data.size() > 3 ? data.size() - 3 : 0;
    return head_scan::need_more;
  }
  const std::string_view head = data.substr(0, end + 2);
  for (std::size_t i = 0; i < head.size(); ++i) {
    const char c = head[i];
    if (c == '\0') return head_scan::malformed;
    if (c == '\r' && (i + 1 >= head.size() || head[i + 1] != '\n')) return head_scan::malformed;
    if (c == '\n' && i + 1 < head.size() && (head[i + 1] == ' ' || head[i + 1] == '\t')) return head_scan::malformed;
  }
  return head_scan::complete;
}

}  // namespace tovane::hub
