#pragma once
// The application/x-www-form-urlencoded encoding of the web's URL rules: the query pairs of
// addresses the sign-in builds and reads. Pure text functions; any thread.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tovane::net {

using form_pairs = std::vector<std::pair<std::string, std::string>>;

// One name or value: ASCII letters, digits and "*-._" as they are, a space as "+", every other
// byte as "%" and two upper-case hexadecimal digits.
std::string form_encode(std::string_view text);

// "name=value" pairs joined by "&", each side encoded.
std::string form_serialize(const form_pairs& pairs);

// The pairs of a query in order: split at "&", empty pieces skipped, each split at its first "="
// (none gives an empty value), "+" read as a space, percent escapes decoded, and the bytes read
// as UTF-8 with each invalid sequence replaced by U+FFFD.
form_pairs form_decode(std::string_view query);

}  // namespace tovane::net
