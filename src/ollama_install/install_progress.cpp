/*
 * Turns a phase, a percent and a detail into the progress event and sends it. The percent is first
 * written as the float's shortest decimal text, by shortest_digits and percent_text;
 * progress_payload parses that text into a double, while progress_text puts it straight into a
 * JSON string with phase, percent and detail in that order. Both pass phase and detail through
 * decode_output first. size_text stands apart and formats byte counts.
 */
#include "ollama_install/install_progress.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "platform/process.hpp"

namespace tovane::ollama_install {

namespace {

// The float's shortest round-trip digits and decimal exponent: value = 0.d1d2d3… × 10^(exp+1).
struct decimal_digits {
  bool negative = false;
  std::string digits;  // no leading or trailing zeros (except "0" for zero)
  int exponent = 0;    // of the first digit
};

decimal_digits shortest_digits(float value) {
  char buf[64];
  // The buffer is ample for the shortest scientific form of a float, such as "-1.1754944e-38", so
  // ec is not examined.
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string_view text(buf, static_cast<std::size_t>(end - buf));
  decimal_digits out;
  if (!text.empty() && text.front() == '-') {
    out.negative = true;
    text.remove_prefix(1);
  }
  const auto e = text.find('e');
  for (char c : text.substr(0, e))
    if (c != '.') out.digits.push_back(c);
  while (out.digits.size() > 1 && out.digits.back() == '0') out.digits.pop_back();
  // The text for 12.5 is "1.25e+01", which gives digits "125" and exponent 1. The copy into a
  // string supplies the terminator atoi needs.
  out.exponent = std::atoi(std::string(text.substr(e + 1)).c_str());
  return out;
}

}  // namespace

std::string percent_text(float percent) {
  // JSON has no NaN or infinity, so these become null.
  if (!std::isfinite(percent)) return "null";
  const decimal_digits d = shortest_digits(percent);
  std::string out = d.negative ? "-" : "";
  const float magnitude = std::fabs(percent);
  const bool zero = magnitude == 0.0f;
  // Very small and very large values keep an exponent: 2.5e13 reads "2.5e+13" and 1e-7 reads
  // "1e-7".
  if (!zero && (magnitude < 1e-6f || magnitude >= 1e13f)) {
    out += d.digits.front();
    if (d.digits.size() > 1) out += '.' + d.digits.substr(1);
    out += d.exponent < 0 ? "e-" : "e+";
    out += std::to_string(std::abs(d.exponent));
    return out;
  }
  // The sign is already in out, so negative zero reads "-0.0".
  if (zero) return out + "0.0";
  const int point = d.exponent + 1;  // digits before the decimal point
  if (point <= 0) {
    // For 0.05 the digits are "5" and point is -1, so one zero goes between "0." and "5".
    out += "0." + std::string(static_cast<std::size_t>(-point), '0') + d.digits;
  } else if (static_cast<std::size_t>(point) >= d.digits.size()) {
    // For 100 the digits are "1" and point is 3, so two zeros are added, giving "100.0".
    out += d.digits + std::string(static_cast<std::size_t>(point) - d.digits.size(), '0') + ".0";
  } else {
    // For 12.5 the digits "125" are split after two, giving "12.5".
    out += d.digits.substr(0, static_cast<std::size_t>(point)) + "." + d.digits.substr(static_cast<std::size_t>(point));
  }
  return out;
}

std::string size_text(std::uint64_t bytes) {
  // Units are decimal: 1,500,000,000 bytes read "1.5 GB" and 250,400,000 read "250 MB". The unit
  // is chosen before rounding, so 999,600,000 reads "1000 MB".
  const double mb = static_cast<double>(bytes) / 1'000'000.0;
  char buf[64];
  if (mb >= 1000.0)
    std::snprintf(buf, sizeof buf, "%.1f GB", mb / 1000.0);
  else
    std::snprintf(buf, sizeof buf, "%.0f MB", mb);
  return buf;
}

std::string progress_text(std::string_view phase, float percent, std::string_view detail) {
  const json::value phase_json = platform::decode_output(phase);
  const json::value detail_json = platform::decode_output(detail);
  return "{\"phase\":" + phase_json.dump() + ",\"percent\":" + percent_text(percent) +
         ",\"detail\":" + detail_json.dump() + "}";
}

json::value progress_payload(std::string_view phase, float percent, std::string_view detail) {
  json::value payload = json::value::object();
  payload["phase"] = platform::decode_output(phase);
  // The double nearest the float's shortest decimal text prints back as that same text.
  const std::string number = percent_text(percent);
  // Widening the float 33.3 directly would show about 33.2999992; going through the text gives
  // 33.3.
  payload["percent"] = number == "null" ? json::value(nullptr) : json::value(std::strtod(number.c_str(), nullptr));
  payload["detail"] = platform::decode_output(detail);
  return payload;
}

void emit_install_progress(framework::app& app, std::string_view phase, float percent, std::string_view detail) {
  try {
    app.emit(install_progress_event, progress_payload(phase, percent, detail));
  } catch (...) {
    // A report that cannot be sent is dropped; the install goes on.
  }
}

}  // namespace tovane::ollama_install
