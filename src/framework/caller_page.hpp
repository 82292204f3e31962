#pragma once
// What the access check found out about the page that calls a command; the invocation carries it
// to the command, so no command works it out again.

namespace tovane::framework {

struct caller_page {
  bool embedded = false;           // one of the app's own embedded pages
  bool team_proxy_origin = false;  // a page served from the team proxy's own origin
};

}  // namespace tovane::framework
