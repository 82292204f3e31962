#pragma once
// Value-kind checks shared by the record readers, with the reader's error wording.

#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "json/value.hpp"

namespace tovane::config::detail {

// "invalid type: {what v is}, expected {expected}".
std::string invalid_type(const json::value& v, std::string_view expected);

// A JSON string only.
result<void> read_text(const json::value& v, std::string& out, std::string_view key);
// null gives absent; a string gives that string.
result<void> read_optional_text(const json::value& v, std::optional<std::string>& out, std::string_view key);
// The literals true and false only.
result<void> read_flag(const json::value& v, bool& out, std::string_view key);

}  // namespace tovane::config::detail
