#pragma once
// The team proxy's look at a request head before the HTTP parser reads it: what the parser would
// let through (NUL, a bare CR, line folding) is refused here. Pure; any thread.

#include <string_view>

namespace tovane::hub {

enum class head_scan {
  need_more,   // no blank line yet (or a prefix of the HTTP/2 preface)
  complete,    // a whole head, nothing refused in it
  h2_preface,  // the HTTP/2 connection preface
  malformed,   // a NUL, a CR without LF or a folded line in the head
};

// Judges the bytes received so far; `searched` is where the blank line's search may start (bytes
// before it were judged already) and is moved on when more bytes are needed.
head_scan scan_request_head(std::string_view data, std::size_t& searched);

}  // namespace tovane::hub
