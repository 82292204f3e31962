// Fuzz target: the single-instance socket's message, as the running instance reads it and as a
// later start writes it. A message read and written again reads back the same; arguments of any
// bytes go through unchanged when they are UTF-8 and are refused otherwise.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/utf8.hpp"
#include "framework/plugins/hand_over_message.hpp"

using namespace tovane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  if (const auto read = framework::read_hand_over(input)) {
    const auto written = framework::write_hand_over(*read);
    if (!written) std::abort();  // what was read is UTF-8 and goes out again
    const auto again = framework::read_hand_over(*written);
    if (!again || again->args != read->args || again->cwd != read->cwd) std::abort();
  }
  // The same bytes as a later start's arguments: split at NUL, the last piece its folder.
  framework::hand_over_message start;
  std::size_t from = 0;
  for (std::size_t nul = input.find('\0'); nul != std::string_view::npos; nul = input.find('\0', from)) {
    start.args.emplace_back(input.substr(from, nul - from));
    from = nul + 1;
  }
  start.cwd = std::string(input.substr(from));
  const auto written = framework::write_hand_over(start);
  bool utf8_only = utf8::is_valid(start.cwd);
  for (const auto& arg : start.args) utf8_only = utf8_only && utf8::is_valid(arg);
  if (written.has_value() != utf8_only) std::abort();
  if (!written) return 0;
  const auto sent = framework::read_hand_over(*written);
  if (!sent || sent->args != start.args || sent->cwd != start.cwd) std::abort();
  return 0;
}
