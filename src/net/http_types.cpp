/*
 * Checks header names and values on their way into a request and finds headers in a list. The
 * building methods of http_request return the request so that calls chain. The first refused
 * header sets build_error, and later headers are then skipped, so a chain runs to its end and the
 * fault is read afterwards.
 */
#include "net/http_types.hpp"

#include <algorithm>

#include "base/text.hpp"
#include "json/writer.hpp"

namespace tovane::net {
bool is_http_token(std::string_view text) {
  static constexpr std::string_view marks = "!#$%&'*+-.^_`|~";
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
           marks.find(c) != std::string_view::npos;
  });
}

std::optional<std::string_view> find_header(const header_list& headers, std::string_view name) {
  // The view returned points into the list, so it holds only while that header stays unchanged.
  for (const auto& h : headers)
    if (equals_ascii_case_blind(h.name, name)) return std::string_view(h.value);
  return std::nullopt;
}

bool is_valid_header_value(std::string_view value) {
  return std::all_of(value.begin(), value.end(), [](char ch) {
    // Where char is signed, bytes from 128 up would be negative and fail the test against 32.
    const auto c = static_cast<unsigned char>(ch);
    return c == '\t' || (c >= 32 && c != 127);
  });
}

http_request& http_request::add_header(std::string name, std::string value, bool sensitive) {
  if (build_error) return *this;
  if (!is_http_token(name) || !is_valid_header_value(value)) {
    build_error = "invalid header";
    return *this;
  }
  headers.push_back({std::move(name), std::move(value), sensitive});
  return *this;
}

http_request& http_request::bearer(std::string_view token) {
  return add_header("authorization", "Bearer " + std::string(token), true);
}

// Call it once per request: the body is replaced, but content-type is appended each time.
http_request& http_request::json_body(const json::value& value) {
  body = json::write_compact(value);
  return add_header("content-type", "application/json");
}

}  // namespace tovane::net
