#pragma once
// What the command interface tells a configuration command about the page that calls it.

namespace tovane::config {

struct caller_page {
  bool embedded = false;           // one of the app's own embedded pages
  bool team_proxy_origin = false;  // a page served from the team proxy's own origin
};

}  // namespace tovane::config
