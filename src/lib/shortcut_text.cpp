/*
 * Normalises the configured shortcut text and derives the text shown to users from it. The display
 * form starts from the normalised one, so blank input displays as "Ctrl+Alt+Space" too. Its
 * replacements are case-sensitive: "Super+K" becomes "Win+K", but "super+k" stays.
 */
#include "lib/shortcut_text.hpp"

#include "base/text.hpp"

namespace tovane::lib {
namespace {

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  std::string out;
  std::size_t start = 0;
  for (auto pos = text.find(from); pos != std::string::npos; pos = text.find(from, start)) {
    out.append(text, start, pos - start);
    out += to;
    // The search resumes behind the match in the source, so inserted text is not matched again. An
    // empty from would leave start standing still and the loop endless.
    start = pos + from.size();
  }
  out.append(text, start, std::string::npos);
  return out;
}

bool equals_ascii_nocase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace

std::string normalize_shortcut(std::string_view text) {
  const std::string trimmed(tovane::trim_unicode_space(text));
  if (trimmed.empty() || equals_ascii_nocase(trimmed, "alt+space")) return "Ctrl+Alt+Space";
  return trimmed;
}

std::string shortcut_display_form(std::string_view text) {
  return replace_all(replace_all(normalize_shortcut(text), "CmdOrCtrl", "Ctrl"), "Super", "Win");
}

}  // namespace tovane::lib
