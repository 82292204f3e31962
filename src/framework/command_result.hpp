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

// The answer of a body that gives nothing: null on success, else the failure's text.
inline command_result null_or_error(const tovane::result<void>& outcome) {
  if (!outcome) return command_error(outcome.error());
  return json::value(nullptr);
}

}  // namespace tovane::framework
