/*
 * Decides what one browser request means for the sign-in and writes the matching HTTP answer. The
 * request line is cut into pieces, its target is parsed as a URL on the loopback host, and the
 * decoded query is checked in a fixed order: state, then error, then code. Header lines are not
 * examined. The outcome carries a code, a cancellation or a status number, and the reply is built
 * from that alone.
 */
#include "hub/oidc/callback_judging.hpp"

#include <map>
#include <vector>

#include "base/text.hpp"
#include "base/utf8.hpp"
#include "net/form_urlencoded.hpp"
#include "net/web_url.hpp"

namespace tovane::hub::oidc {
namespace {

constexpr std::string_view success_page =
    "<!doctype html><meta charset=utf-8><title>Tovane</title>"
    "<body style=\"font:16px system-ui;max-width:28em;margin:20vh auto;padding:0 1em\">"
    "<h1 style=\"font-size:1.3em\">Je bent aangemeld</h1>"
    "<p>Je kunt dit venster sluiten en teruggaan naar Tovane.</p>";
constexpr std::string_view cancel_text = "Inloggen is geannuleerd. Sluit dit venster.";

callback_outcome refuse(unsigned status) { return {callback_outcome::kind::status, {}, status}; }

// The request line's pieces between runs of Unicode white space.
std::vector<std::string_view> split_on_space(std::string_view line) {
  std::vector<std::string_view> pieces;
  std::size_t pos = 0, start = 0;
  bool in_piece = false;
  while (pos < line.size()) {
    const std::size_t at = pos;
    // decode_lossy moves pos past the character, so at keeps its first byte and a piece ends just
    // before the space.
    const bool space = is_unicode_space(utf8::decode_lossy(line, pos));
    if (space && in_piece) pieces.push_back(line.substr(start, at - start));
    if (!space && !in_piece) start = at;
    in_piece = !space;
  }
  if (in_piece) pieces.push_back(line.substr(start));
  return pieces;
}

// Equal lengths, then every byte pair, without stopping at the first difference.
bool same_state(std::string_view given, std::string_view expected) {
  // The time taken then does not tell how many leading bytes were right; only a difference in
  // length returns early.
  if (given.size() != expected.size()) return false;
  unsigned char difference = 0;
  for (std::size_t i = 0; i < given.size(); ++i)
    difference |= static_cast<unsigned char>(given[i]) ^ static_cast<unsigned char>(expected[i]);
  return difference == 0;
}

}  // namespace

callback_outcome judge_request(std::string_view request, std::string_view expected_state) {
  std::string_view line = request.substr(0, request.find('\n'));
  if (line.size() < request.size() && !line.empty() && line.back() == '\r') line.remove_suffix(1);
  const auto pieces = split_on_space(line);
  // The HTTP version is not checked. An empty request has no pieces and gets 405 too.
  if (pieces.size() < 2 || pieces[0] != "GET" || !pieces[1].starts_with('/')) return refuse(405);

  const auto url = net::parse_web_url_parts("http://127.0.0.1" + std::string(pieces[1]));
  if (!url) return refuse(400);
  if (url->path != "/oidc/callback") return refuse(404);

  std::map<std::string, std::string> params;
  // A repeated name keeps its last value: "state=a&state=b" is judged as b.
  for (auto& [name, value] : net::form_decode(url->query.value_or(std::string()))) params[name] = std::move(value);
  const auto state = params.find("state");
  // Comes before error and code, so a request without the right state can neither cancel nor
  // complete the sign-in.
  if (state == params.end() || !same_state(state->second, expected_state)) return refuse(400);
  if (params.contains("error")) return {callback_outcome::kind::cancelled, {}, 0};
  const auto code = params.find("code");
  // The length is counted after decoding: 512 bytes pass, 513 get 400.
  if (code == params.end() || code->second.empty() || code->second.size() > max_code_size) return refuse(400);
  return {callback_outcome::kind::code, code->second, 0};
}

std::string reply_bytes(const callback_outcome& outcome) {
  switch (outcome.verdict) {
    case callback_outcome::kind::code:
      return "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nCache-Control: no-store\r\n"
             "Connection: close\r\nContent-Length: " +
             std::to_string(success_page.size()) + "\r\n\r\n" + std::string(success_page);
    case callback_outcome::kind::cancelled:
      // The length is taken from the text itself, here 43 bytes, so changing the wording keeps the
      // header right.
      return "HTTP/1.1 200 OK\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\nContent-Length: " +
             std::to_string(cancel_text.size()) + "\r\n\r\n" + std::string(cancel_text);
    case callback_outcome::kind::status: break;
  }
  return "HTTP/1.1 " + std::to_string(outcome.status) + " Nee\r\nConnection: close\r\nContent-Length: 0\r\n\r\n";
}

}  // namespace tovane::hub::oidc
