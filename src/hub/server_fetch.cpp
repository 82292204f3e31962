#include "hub/server_fetch.hpp"

#include <array>
#include <chrono>
#include <utility>

#include "base/text.hpp"
#include "base/utf8.hpp"
#include "config/config_file.hpp"
#include "framework/thread_calls.hpp"
#include "hub/json_reply.hpp"
#include "hub/pin_verifier.hpp"
#include "hub/team_client.hpp"
#include "net/http_client.hpp"
#include "net/http_types.hpp"

namespace tovane::hub {
namespace {

constexpr std::chrono::seconds fetch_timeout{30};
constexpr std::array<std::string_view, 4> allowed_prefixes = {"/api/hub/", "/api/v1/network/policy",
                                                              "/api/admin/engine/restart", "/api/ollama/status"};

// The ASCII letters that full Unicode upper-casing makes of a code point, for the few non-ASCII
// ones that become ASCII; none for every other code point.
std::optional<std::string_view> ascii_upper_of(char32_t c) {
  switch (c) {
    case U'\u00DF': return "SS";  // sharp s
    case U'\u0131': return "I";   // dotless i
    case U'\u017F': return "S";   // long s
    case U'\uFB00': return "FF";
    case U'\uFB01': return "FI";
    case U'\uFB02': return "FL";
    case U'\uFB03': return "FFI";
    case U'\uFB04': return "FFL";
    case U'\uFB05': return "ST";
    case U'\uFB06': return "ST";
    default: return std::nullopt;
  }
}

// The active entry unless it is this machine's own membership, else this machine's own entry;
// with its stored key. Blocking (reads both files).
std::optional<team_target> choose_server() {
  const auto cfg = config::load_config();
  const config::ServerEntry* chosen = nullptr;
  if (cfg.active_server && !config::is_own_member_id(*cfg.active_server)) chosen = active_entry(cfg);
  if (!chosen) chosen = config::first_own_entry(cfg.servers);
  if (!chosen) return std::nullopt;
  return team_target_for(*chosen);
}

}  // namespace

bool is_forwardable_path(std::string_view path) {
  bool prefixed = false;
  for (const auto prefix : allowed_prefixes) prefixed = prefixed || path.starts_with(prefix);
  if (!prefixed) return false;
  if (path.find("..") != std::string_view::npos || path.find("%2e") != std::string_view::npos ||
      path.find("%2E") != std::string_view::npos)
    return false;
  // No control character, white space or backslash: each could change how a server splits the path.
  std::size_t pos = 0;
  while (pos < path.size()) {
    const char32_t c = utf8::decode_lossy(path, pos);
    if (c < 0x20 || c == 0x7F || c == U'\\' || is_unicode_space(c)) return false;
  }
  return true;
}

std::optional<std::string> forwardable_method(std::string_view method) {
  std::string upper;
  std::size_t pos = 0;
  while (pos < method.size()) {
    const char32_t c = utf8::decode_lossy(method, pos);
    if (c < 0x80) {
      upper.push_back(static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c));
    } else if (const auto ascii = ascii_upper_of(c)) {
      upper += *ascii;
    } else {
      return std::nullopt;  // stays outside ASCII once upper-cased, so never a token
    }
  }
  if (!net::is_http_token(upper)) return std::nullopt;
  // A TRACE reply would echo the Bearer key back to the page; CONNECT opens a tunnel.
  if (upper == "TRACE" || upper == "CONNECT") return std::nullopt;
  return upper;
}

boost::asio::awaitable<framework::command_result> hub_fetch(framework::app& app, std::string method, std::string path,
                                                            std::optional<json::value> body) {
  if (!is_forwardable_path(path)) co_return framework::command_error("pad niet toegestaan");

  const auto read_choice = [] { return choose_server(); };
  auto chosen = co_await framework::on_blocking_pool(app, read_choice);
  if (!chosen) co_return framework::command_error("Er is geen server ingesteld.");

  auto client = build_pinned_client(chosen->cert_fp, app.clock().real(fetch_timeout));
  if (!client) co_return framework::command_error(client.error());
  const auto verb = forwardable_method(method);
  if (!verb) co_return framework::command_error("invalid HTTP method");

  auto request = team_request(*client, *chosen, *verb, path, device_headers::client_then_key);
  if (body && !body->is_null()) request.json_body(*body);

  auto reply = co_await net::fetch_reply(app.executor(), std::move(request));
  if (!reply) co_return framework::command_error("De server is niet bereikbaar: " + reply.error());

  json::value answer = json::value::object();
  answer["body"] = reply_value(*reply);
  answer["status"] = reply->response.status;
  co_return answer;
}

}  // namespace tovane::hub
