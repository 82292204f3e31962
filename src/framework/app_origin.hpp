#pragma once
// The application's own origin: the embedded pages are served from a custom URI scheme of our own,
// registered by the backend as secure and CORS-enabled, so the pages are a secure context.

#include <string>
#include <string_view>

namespace tovane::framework {

inline constexpr std::string_view app_scheme = "tovane-app";
inline constexpr std::string_view app_origin = "tovane-app://localhost";

// The address of an embedded page, e.g. app_url("setup/index.html#update").
inline std::string app_url(std::string_view page) {
  std::string url(app_origin);
  url += '/';
  url += page;
  return url;
}

}  // namespace tovane::framework
