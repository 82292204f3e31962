#pragma once
// Why a managed install failed: the error object {kind, detail} that ollama_install_managed answers.

#include <string>
#include <string_view>
#include <system_error>

#include "json/value.hpp"

namespace tovane::ollama_install {

enum class InstallErrorKind { net, space, perm, verify, unsupported };

struct InstallError {
  InstallErrorKind kind = InstallErrorKind::perm;
  std::string detail;
};

// An error of kind perm with this detail.
InstallError perm_error(std::string detail);

// The kind's word: "net", "space", "perm", "verify" or "unsupported".
std::string_view kind_word(InstallErrorKind kind);

// The error object the page receives, keys sorted: {"detail": …, "kind": …}.
json::value to_json(const InstallError& error);

// A file-system failure as an install error: kind space for the disk-full codes 28, 39 and 112,
// perm for everything else; the detail is the error's text ("… (os error N)" for system errors).
InstallError classify_io_error(const std::error_code& error);

}  // namespace tovane::ollama_install
