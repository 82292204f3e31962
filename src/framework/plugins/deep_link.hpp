#pragma once
// Deep links: the URL schemes of the application context, the current link, the page event
// "deep-link://new-url" and the registration of the schemes with the desktop.

#include <optional>
#include <string>
#include <vector>

#include "base/guarded.hpp"
#include "framework/plugin.hpp"

namespace tovane::framework {

inline constexpr std::string_view deep_link_event = "deep-link://new-url";

class deep_link_plugin final : public plugin {
 public:
  std::string_view name() const override { return "deep-link"; }
  // Takes the schemes from the context; a deep link given as the only argument becomes the current link.
  tovane::result<init_outcome> initialize(application& app) override;
  // "get_current": the current links as a list, or null.
  std::optional<command_result> handle_command(application& app, window& caller, std::string_view command,
                                               const json::value& args) override;

  // Offers a second start's arguments: exactly one argument after the program's path that parses as
  // a URL of a configured scheme becomes the current link and is sent to the pages. Answers whether
  // it did. Main thread.
  bool offer_arguments(application& app, const std::vector<std::string>& args);
  std::optional<std::vector<std::string>> current() const;
  const std::vector<std::string>& schemes() const { return schemes_; }
  // Registers the schemes with the desktop in order; stops at the first failure and answers it.
  tovane::result<void> register_schemes(application& app);

  // The URL's scheme when the text parses as an absolute URL, in lower case.
  static std::optional<std::string> url_scheme(std::string_view text);

 private:
  std::optional<std::string> link_of(const std::vector<std::string>& args) const;

  std::vector<std::string> schemes_;
  guarded<std::optional<std::vector<std::string>>> current_;
};

}  // namespace tovane::framework
