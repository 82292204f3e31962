/*
 * Wraps a command line for cmd, plain or elevated, and hands it to the hidden runner; only the
 * elevated form needs its quotes doubled.
 */
#include "service/system_command.hpp"

namespace tovane::service {

std::string double_single_quotes(std::string_view text) {
  static constexpr std::string_view curly[] = {"\xE2\x80\x98", "\xE2\x80\x99", "\xE2\x80\x9A", "\xE2\x80\x9B"};
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] == '\'') {
      out += "''";
      ++i;
      continue;
    }
    bool doubled = false;
    // Each curly quote is three bytes in UTF-8, so a match is copied twice as a whole and skipped
    // in one go.
    for (const auto q : curly) {
      if (text.substr(i, q.size()) == q) {
        out.append(q).append(q);
        i += q.size();
        doubled = true;
        break;
      }
    }
    if (!doubled) out += text[i++];
  }
  return out;
}

std::string elevation_script(std::string_view line) {
  return "Start-Process cmd -ArgumentList '/c " + double_single_quotes(line) +
         "' -Verb RunAs -WindowStyle Hidden -Wait";
}

hidden_command system_command(std::string_view line, bool elevate) {
  if (elevate) return {"powershell", {"-NoProfile", "-Command", elevation_script(line)}};
  return {"cmd", {"/c", std::string(line)}};
}

// The coroutine holds only a view of the line, so the caller's text must live until the await has
// ended.
boost::asio::awaitable<bool> run_system_line(framework::app& app, std::string_view line, bool elevate) {
  co_return co_await run_hidden(app, system_command(line, elevate));
}

}  // namespace tovane::service
