#pragma once
// A compiled remote-page pattern such as "http://localhost:*": scheme and host exact, the port
// exact, default-only (none named) or any ("*"), and any path, query and fragment.

#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace tovane::manifest {

class url_pattern {
 public:
  // Compiles a pattern; fails with a text naming the pattern when it is not of the supported form.
  static tovane::result<url_pattern> compile(std::string_view source);

  // Whether the page address falls under the pattern.
  bool matches(std::string_view url) const;
  const std::string& source() const { return source_; }

 private:
  url_pattern() = default;
  std::string source_;
  std::string scheme_;
  std::string host_;
  std::optional<std::string> port_;  // nullopt: any port; "": the scheme's default port only
};

}  // namespace tovane::manifest
