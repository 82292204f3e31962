#pragma once
// The texts with which a call from a page is rejected before or while its arguments are read, in
// one place. Pure; any thread.

#include <string>
#include <string_view>

namespace tovane::framework {

// "Command {command} not allowed by ACL": the access check refused the call.
inline std::string not_allowed_text(std::string_view command) {
  return "Command " + std::string(command) + " not allowed by ACL";
}

// "Command {command} not found": nothing handles the command.
inline std::string not_found_text(std::string_view command) { return "Command " + std::string(command) + " not found"; }

// "invalid args `{key}` for command `{command}`": one argument is missing or does not read.
inline std::string invalid_args_text(std::string_view command, std::string_view key) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`";
}

// The same followed by ": {reason}".
inline std::string invalid_args_text(std::string_view command, std::string_view key, std::string_view reason) {
  return invalid_args_text(command, key) + ": " + std::string(reason);
}

// "invalid args for command `{command}`: {reason}": the argument value as a whole does not read.
inline std::string invalid_call_args_text(std::string_view command, std::string_view reason) {
  return "invalid args for command `" + std::string(command) + "`: " + std::string(reason);
}

}  // namespace tovane::framework
