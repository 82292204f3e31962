#pragma once
// Semantic versions of releases: parsed strictly and ordered by the semantic-versioning rules.

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace tovane::update {

struct release_version {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre_release;  // identifiers after "-"
  std::vector<std::string> build;        // identifiers after "+"; no part of the order
};

// Reads "MAJOR.MINOR.PATCH[-PRE][+BUILD]": numbers without leading zeros and within 64 bits,
// non-empty identifiers of ASCII letters, digits and "-", numeric pre-release identifiers without
// leading zeros. Fails with "invalid semantic version". Any thread.
tovane::result<release_version> parse_release_version(std::string_view text);

// The canonical text of a version, build identifiers included.
std::string to_text(const release_version& version);

// Orders by the numbers, then a release above its pre-releases, then the pre-release identifiers
// one by one (numeric below alphanumeric, numbers by value, texts by bytes, fewer below more);
// build identifiers are ignored.
std::strong_ordering compare(const release_version& a, const release_version& b);

}  // namespace tovane::update
