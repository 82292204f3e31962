#pragma once
// An embedded file as the backend serves it under the application's own origin.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tovane::framework {

struct served_asset {
  std::string body;          // the decompressed bytes
  std::string content_type;  // e.g. "text/html"
};

// Answers a request path under the own origin (as requested, with its query and fragment);
// nullopt when nothing can be served. Called from the backend's request handling on any thread.
using asset_provider = std::function<std::optional<served_asset>(std::string_view path)>;

}  // namespace tovane::framework
