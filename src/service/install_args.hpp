#pragma once
// The argument record of the server install, how it is read from a page's call, and the tests of
// its values with their Dutch refusals.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "json/value.hpp"

namespace tovane::service {

struct InstallArgs {
  std::string name;
  std::uint16_t port = 0;
  std::string scope;
  std::string tls;
  std::optional<std::string> tlsCert;
  std::optional<std::string> tlsKey;
  bool closeGate = false;
  bool elevate = true;
};

// Reads the record from an object (keys byte for byte, unknown keys ignored) or an array of 7 or 8
// values in field order. Fails with the reader's text ("missing field `name`", "invalid type: …").
result<InstallArgs> read_install_args(const json::value& v);

// Reads the `args` member of a call's whole argument text, where a record key given twice is
// refused. Fails with "invalid args `args` for command `service_install`: {reason}".
result<InstallArgs> read_install_call(std::string_view call_arguments_text);

// The tests of name, port, scope and tls, in that order; fails with the Dutch text of the first
// that refuses.
result<void> check_install_values(const InstallArgs& args);

inline constexpr std::string_view bad_name_text = "De naam van de server is leeg, te lang of bevat ongeldige tekens.";
inline constexpr std::string_view bad_port_text = "De poort moet tussen 1024 en 65535 liggen.";
inline constexpr std::string_view bad_setting_text = "Onbekende instelling voor bereik of certificaat.";

}  // namespace tovane::service
