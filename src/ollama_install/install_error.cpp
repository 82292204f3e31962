/*
 * Builds the error value that the install steps hand upwards and turns it into the JSON object for
 * the page. perm_error and classify_io_error create errors at the point of failure, and to_json
 * converts one at the end.
 */
#include "ollama_install/install_error.hpp"

#include <utility>

#include "base/os_error.hpp"

namespace tovane::ollama_install {

InstallError perm_error(std::string detail) { return {InstallErrorKind::perm, std::move(detail)}; }

std::string_view kind_word(InstallErrorKind kind) {
  switch (kind) {
    case InstallErrorKind::net: return "net";
    case InstallErrorKind::space: return "space";
    case InstallErrorKind::perm: return "perm";
    case InstallErrorKind::verify: return "verify";
    case InstallErrorKind::unsupported: return "unsupported";
  }
  // Reached only by a value outside the enum, since each named kind returns above.
  return "perm";
}

json::value to_json(const InstallError& error) {
  json::value object = json::value::object();
  object["detail"] = error.detail;
  object["kind"] = std::string(kind_word(error.kind));
  return object;
}

InstallError classify_io_error(const std::error_code& error) {
  // Numbers from another category do not mean system errors, so those keep only their message and
  // kind perm.
  const bool os_code = error.category() == std::system_category() || error.category() == std::generic_category();
  if (!os_code) return {InstallErrorKind::perm, error.message()};
  const int code = error.value();
  const bool disk_full = code == 28 || code == 39 || code == 112;
  return {disk_full ? InstallErrorKind::space : InstallErrorKind::perm, os_error_text(code)};
}

}  // namespace tovane::ollama_install
