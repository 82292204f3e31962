/*
 * Sorts requests into page navigations and the rest, and builds the matching answer for a server
 * that cannot be reached. unreachable_answer relies on the navigation flag its caller passes and
 * does not look at the request itself.
 */
#include "hub/proxy/offline_answers.hpp"

#include <algorithm>
#include <string>

#include "base/text.hpp"

namespace tovane::hub {

const std::string_view offline_page =
    "<!doctype html><html lang=\"nl\"><head><meta charset=\"utf-8\"><meta http-equiv=\"refresh\" content=\"2\">"
    "<title>Tovane</title><style>html,body{height:100%;margin:0;background:#faf7f1;color:#2b2622;"
    "font:16px -apple-system,system-ui,sans-serif}body{display:flex;align-items:center;justify-content:center;"
    "text-align:center}p{margin:6px 0;color:#6f665e;font-size:14px}</style></head><body><div><b>De verbinding met "
    "de server wordt hersteld\xE2\x80\xA6</b><p>Dit duurt een paar seconden.</p></div></body></html>";

namespace {

bool is_accept(std::string_view name) { return equals_ascii_case_blind(name, "accept"); }

}  // namespace

bool wants_html(std::string_view method, const net::header_list& fields) {
  if (method != "GET") return false;
  // Later accept fields are ignored: "application/json" followed by a second field with
  // "text/html" gives false.
  const auto accept = std::find_if(fields.begin(), fields.end(), [](const auto& f) { return is_accept(f.name); });
  if (accept == fields.end()) return false;
  const std::string_view value = accept->value;
  const bool visible = std::all_of(value.begin(), value.end(), [](char ch) {
    const auto c = static_cast<unsigned char>(ch);
    return c == '\t' || (c >= 0x20 && c <= 0x7E);
  });
  // One byte outside the range rejects the whole value. The search is case-sensitive, so
  // "Text/HTML" does not count, and an empty value fails here.
  return visible && value.find("text/html") != std::string_view::npos;
}

proxy_answer offline_answer() {
  // The retry-after value equals the refresh interval inside offline_page, 2 seconds; change both
  // together.
  return {503,
          {{"content-type", "text/html; charset=utf-8"}, {"retry-after", "2"}},
          ProxyBody::from_constant(offline_page)};
}

proxy_answer unreachable_answer(std::string_view error, bool navigation) {
  // The page has a fixed text, so error is dropped here.
  if (navigation) return offline_answer();
  return proxy_error_response("De server is niet bereikbaar: " + std::string(error));
}

}  // namespace tovane::hub
