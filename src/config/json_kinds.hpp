#pragma once
// Value-kind checks shared by the record readers, with the reader's error wording.

#include <array>
#include <cstddef>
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

// A record from an object, each member named in `keys` read into the field of that index (others
// ignored), or from an array of at most as many elements, read by position; `name` is the record's
// name in the error texts. The first field that fails fails the whole.
template <class Record, std::size_t N>
result<Record> read_record(const json::value& v, const std::array<std::string_view, N>& keys, std::string_view name,
                           result<void> (*read_field)(Record&, std::size_t, const json::value&)) {
  Record record;
  if (v.is_object()) {
    for (const auto& [key, member] : v.items()) {
      for (std::size_t i = 0; i < N; ++i) {
        if (key != keys[i]) continue;
        if (auto r = read_field(record, i, member); !r) return fail(r.error());
      }
    }
    return record;
  }
  if (v.is_array()) {
    if (v.size() > N) {
      return fail("invalid length " + std::to_string(v.size()) + ", expected struct " + std::string(name) + " with " +
                  std::to_string(N) + " elements");
    }
    for (std::size_t i = 0; i < v.size(); ++i) {
      if (auto r = read_field(record, i, v[i]); !r) return fail(r.error());
    }
    return record;
  }
  return fail(invalid_type(v, "struct " + std::string(name)));
}

}  // namespace tovane::config::detail
