#pragma once
// What a command answers a page: a JSON value, or an error value (a text, or an object where a
// command answers structured errors).

#include <string>

#include "base/result.hpp"
#include "json/value.hpp"

namespace tovane::framework {

using command_result = tovane::result<json::value, json::value>;

// A failed command answer carrying an error text.
inline tovane::failure<json::value> command_error(std::string text) { return {json::value(std::move(text))}; }

}  // namespace tovane::framework
