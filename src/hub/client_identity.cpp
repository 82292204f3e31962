/*
 * Finds the names of the user and the computer and puts the client header on requests. Both
 * lookups try environment variables in order; the user's falls through to the device's, which goes
 * on to the `hostname` program and ends at a constant, so each yields a name. The header helpers
 * differ in ownership: one takes and returns a request by value, the other changes the caller's in
 * place.
 */
#include "hub/client_identity.hpp"

#include <cstdlib>
#include <initializer_list>

#include "base/app_identity.hpp"
#include "base/text.hpp"
#include "base/utf8.hpp"
#include "platform/process.hpp"

namespace tovane::hub {
namespace {

constexpr std::string_view fallback_device_name = "Tovane-apparaat";

// The trimmed text when it is valid UTF-8 and not empty after trimming.
std::optional<std::string> usable_name(std::string_view text) {
  if (!utf8::is_valid(text)) return std::nullopt;
  const std::string_view trimmed = trim_unicode_space(text);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

std::optional<std::string> first_variable(std::initializer_list<const char*> names) {
  for (const char* name : names) {
    const char* value = std::getenv(name);
    if (!value) continue;
    // A blank or invalid value is passed over like an unset one: USERNAME set to spaces and USER
    // to "anna" gives "anna".
    if (auto usable = usable_name(value)) return usable;
  }
  return std::nullopt;
}

}  // namespace

std::string user_display_name() {
  if (auto name = first_variable({"USERNAME", "USER", "LOGNAME"})) return *name;
  return local_device_name();
}

std::string local_device_name() {
  if (auto name = first_variable({"COMPUTERNAME", "HOSTNAME", "HOST"})) return *name;
  platform::spawn_options options;
  options.program = "hostname";
  options.capture = true;
  // The line break that `hostname` prints after the name is trimmed by usable_name.
  if (auto run = platform::run_captured(options))
    if (auto name = usable_name(run->out)) return *name;
  return std::string(fallback_device_name);
}

std::string client_header_value(const std::optional<std::string>& device_id) {
  return std::string(app_version) + "/windows/" + device_id.value_or(std::string());
}

net::http_request with_client_header(net::http_request request, std::string value) {
  request.add_header(std::string(client_header_name), std::move(value));
  return request;
}

net::http_request& insert_client_header(net::http_request& request, const std::string& value) {
  return request.add_header(std::string(client_header_name), value);
}

}  // namespace tovane::hub
