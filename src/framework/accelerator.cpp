/*
 * Turns shortcut text into modifier flags plus one key, and back into text. parse_accelerator
 * splits at '+', reads each part but the last as a modifier and hands the last to key_name, which
 * maps aliases to one canonical name. to_string writes modifiers in a fixed order, so different
 * spellings of a shortcut end as the same text.
 */
#include "framework/accelerator.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <optional>
#include <string>
#include <vector>

#include "base/text.hpp"

namespace tovane::framework {
namespace {

std::optional<std::string> key_name(std::string_view token) {
  const std::string l = ascii_lowercase(token);
  if (token.size() == 1) {
    // The character functions need an unsigned value; a negative char would be undefined
    // behaviour.
    const unsigned char c = static_cast<unsigned char>(token[0]);
    // A lone "f" is answered here as the letter F and never reaches the function-key test.
    if (std::isalnum(c)) return std::string(1, static_cast<char>(std::toupper(c)));
  }
  // F1 to F24: at most two digits, so a long run of digits is refused instead of overflowing.
  if (l.size() >= 2 && l.size() <= 3 && l[0] == 'f' &&
      std::all_of(l.begin() + 1, l.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); })) {
    const int n = std::stoi(l.substr(1));
    // "f12" gives "F12"; "f0", "f01" and "f25" fall through and end as unknown keys.
    if (n >= 1 && n <= 24 && l[1] != '0') return 'F' + std::to_string(n);
  }
  struct named {
    // Aliases must be lower case, since they are compared with the lowered token: "ArrowUp"
    // becomes "arrowup" and finds "Up".
    std::string_view alias, canonical;
  };
  // clang-format off
  static constexpr std::array<named, 30> names{{
      {"space", "Space"},     {"enter", "Enter"},       {"return", "Enter"},     {"tab", "Tab"},
      {"escape", "Escape"},   {"esc", "Escape"},        {"backspace", "Backspace"}, {"delete", "Delete"},
      {"insert", "Insert"},   {"home", "Home"},         {"end", "End"},          {"pageup", "PageUp"},
      {"pagedown", "PageDown"}, {"up", "Up"},           {"down", "Down"},        {"left", "Left"},
      {"right", "Right"},     {"arrowup", "Up"},        {"arrowdown", "Down"},   {"arrowleft", "Left"},
      {"arrowright", "Right"}, {"minus", "Minus"},      {"-", "Minus"},          {"equal", "Equal"},
      {"=", "Equal"},         {"comma", "Comma"},       {",", "Comma"},          {"period", "Period"},
      {".", "Period"},        {"slash", "Slash"},
  }};
  // clang-format on
  for (const auto& n : names)
    if (l == n.alias) return std::string(n.canonical);
  return std::nullopt;
}

}  // namespace

tovane::result<accelerator> parse_accelerator(std::string_view text) {
  accelerator keys;
  std::vector<std::string_view> tokens;
  std::size_t start = 0;
  while (true) {
    const auto plus = text.find('+', start);
    // "ctrl+k" yields "ctrl" and then "k". The parts are views into text, and an empty text yields
    // one empty part.
    tokens.push_back(text.substr(start, plus == std::string_view::npos ? std::string_view::npos : plus - start));
    if (plus == std::string_view::npos) break;
    start = plus + 1;
  }
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    const std::string_view token = tokens[i];
    // Also refuses "ctrl++", so the plus character itself cannot be given as a key.
    if (token.empty()) return tovane::fail("empty part in shortcut \"" + std::string(text) + "\"");
    const std::string l = ascii_lowercase(token);
    // A single part is the key, so "k" alone is accepted while "ctrl" alone fails as an unknown
    // key.
    const bool last = i + 1 == tokens.size();
    if (!last) {
      // The command spellings set ctrl, not super; repeating a modifier only sets its flag again.
      if (l == "ctrl" || l == "control" || l == "cmdorctrl" || l == "commandorcontrol" || l == "cmd" || l == "command")
        keys.ctrl = true;
      else if (l == "alt" || l == "option")
        keys.alt = true;
      else if (l == "shift")
        keys.shift = true;
      else if (l == "super" || l == "meta")
        keys.super = true;
      else
        return tovane::fail("unknown modifier \"" + std::string(token) + "\" in shortcut \"" + std::string(text) +
                            "\"");
      continue;
    }
    auto key = key_name(token);
    if (!key)
      return tovane::fail("unknown key \"" + std::string(token) + "\" in shortcut \"" + std::string(text) + "\"");
    keys.key = std::move(*key);
  }
  return keys;
}

// "shift+cmd+esc" comes back as "Ctrl+Shift+Escape". Each canonical key name is also an accepted
// alias once lowered, so the text of a parsed shortcut parses again to the same keys.
std::string to_string(const accelerator& keys) {
  std::string out;
  if (keys.ctrl) out += "Ctrl+";
  if (keys.alt) out += "Alt+";
  if (keys.shift) out += "Shift+";
  if (keys.super) out += "Super+";
  return out + keys.key;
}

}  // namespace tovane::framework
