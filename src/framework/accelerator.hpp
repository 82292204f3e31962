#pragma once
// Key combinations of the global shortcut: "Ctrl+Alt+Space", "CmdOrCtrl+Shift+K".

#include <string>
#include <string_view>

#include "base/result.hpp"

namespace tovane::framework {

struct accelerator {
  bool ctrl = false;
  bool alt = false;
  bool shift = false;
  bool super = false;
  std::string key;  // canonical key name: "Space", "A".."Z", "0".."9", "F1".."F24", "Enter", ...
  friend bool operator==(const accelerator&, const accelerator&) = default;
};

// Parses modifier names and one key joined by "+"; fails with a text that names the bad part.
tovane::result<accelerator> parse_accelerator(std::string_view text);

// The canonical text of a combination, e.g. "Ctrl+Alt+Space".
std::string to_string(const accelerator& keys);

}  // namespace tovane::framework
