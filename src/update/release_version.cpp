/*
 * Parses version texts into numbers and identifier lists, writes them back and orders them.
 * Parsing peels the text from the right: the build part goes first, then the pre-release part, and
 * the three numbers remain. The comparison relies on what parsing guarantees, above all that
 * numeric pre-release identifiers carry no leading zeros.
 */
#include "update/release_version.hpp"

#include <algorithm>
#include <charconv>

namespace tovane::update {
namespace {

bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_identifier(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
  });
}

// A lone "0" passes but "01" does not. from_chars reports overflow, so 18446744073709551615 is the
// largest number accepted.
bool read_number(std::string_view s, std::uint64_t& out) {
  if (!all_digits(s) || (s.size() > 1 && s.front() == '0')) return false;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && end == s.data() + s.size();
}

// The flag is only ever lowered, so one variable can gather the verdict of several calls. Empty
// input yields one empty part and "a..b" an empty middle one, and both lower it.
std::vector<std::string> split_identifiers(std::string_view s, bool& ok) {
  std::vector<std::string> out;
  for (;;) {
    const auto dot = s.find('.');
    const auto part = s.substr(0, dot);
    if (!is_identifier(part)) ok = false;
    out.emplace_back(part);
    if (dot == std::string_view::npos) return out;
    s.remove_prefix(dot + 1);
  }
}

std::string join(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& p : parts) out += (out.empty() ? "" : ".") + p;
  return out;
}

std::strong_ordering compare_identifier(const std::string& a, const std::string& b) {
  const bool a_num = all_digits(a), b_num = all_digits(b);
  // Without leading zeros the longer number is the larger, and equal lengths sort by their digits:
  // "9" is below "10" by size. Nothing is converted, so identifiers too long for 64 bits still
  // compare correctly.
  if (a_num && b_num) {
    if (a.size() != b.size()) return a.size() <=> b.size();
    return a.compare(b) <=> 0;
  }
  if (a_num != b_num) return a_num ? std::strong_ordering::less : std::strong_ordering::greater;
  return a.compare(b) <=> 0;
}

}  // namespace

tovane::result<release_version> parse_release_version(std::string_view text) {
  const auto bad = [] { return tovane::fail("invalid semantic version"); };
  release_version v;
  bool ok = true;
  // The "+" must be cut before the "-" search, since build identifiers may contain "-".
  // "1.0.0-rc.1+5-x" gives build "5-x", then pre-release "rc" and "1", then "1.0.0".
  if (const auto plus = text.find('+'); plus != std::string_view::npos) {
    v.build = split_identifiers(text.substr(plus + 1), ok);
    text = text.substr(0, plus);
  }
  if (const auto dash = text.find('-'); dash != std::string_view::npos) {
    v.pre_release = split_identifiers(text.substr(dash + 1), ok);
    for (const auto& id : v.pre_release)
      if (all_digits(id) && id.size() > 1 && id.front() == '0') ok = false;
    text = text.substr(0, dash);
  }
  if (!ok) return bad();
  std::uint64_t* fields[3] = {&v.major, &v.minor, &v.patch};
  for (int i = 0; i < 3; ++i) {
    const auto dot = text.find('.');
    if ((i < 2) == (dot == std::string_view::npos)) return bad();
    if (!read_number(text.substr(0, dot), *fields[i])) return bad();
    text = i < 2 ? text.substr(dot + 1) : std::string_view();
  }
  return v;
}

std::string to_text(const release_version& v) {
  std::string out = std::to_string(v.major) + "." + std::to_string(v.minor) + "." + std::to_string(v.patch);
  if (!v.pre_release.empty()) out += '-' + join(v.pre_release);
  if (!v.build.empty()) out += '+' + join(v.build);
  return out;
}

std::strong_ordering compare(const release_version& a, const release_version& b) {
  if (auto c = a.major <=> b.major; c != 0) return c;
  if (auto c = a.minor <=> b.minor; c != 0) return c;
  if (auto c = a.patch <=> b.patch; c != 0) return c;
  // A release ranks above its own pre-releases.
  if (a.pre_release.empty() != b.pre_release.empty())
    return a.pre_release.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  // The shared identifiers decide first, and the count only breaks a tie: "alpha" is below
  // "alpha.1", which is below "beta".
  const auto n = std::min(a.pre_release.size(), b.pre_release.size());
  for (std::size_t i = 0; i < n; ++i)
    if (auto c = compare_identifier(a.pre_release[i], b.pre_release[i]); c != 0) return c;
  return a.pre_release.size() <=> b.pre_release.size();
}

}  // namespace tovane::update
