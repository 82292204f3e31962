/*
 * Decides whether the main window shows the local engine's interface and, if so, has it navigate
 * again. The engine address is read on the blocking pool and the window's URL on the main thread;
 * both are then brought to a comparable text form, and only an exact match leads to the
 * navigation, again on the main thread. Since one side always has a port and the other is only
 * trimmed, they match only when the engine address names its port.
 */
#include "hub/main_window_reload.hpp"

#include "engine/engine_urls.hpp"
#include "framework/application.hpp"
#include "framework/thread_calls.hpp"
#include "net/web_url.hpp"

// GCC 12 takes the coroutine frame's own operator delete for a mismatch with its operator new
// when optimising; the pair is asio's and matches.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace tovane::hub {
namespace {

std::string with_loopback_address(std::string text) {
  static constexpr std::string_view name = "localhost";
  static constexpr std::string_view address = "127.0.0.1";
  for (auto at = text.find(name); at != std::string::npos; at = text.find(name, at + address.size()))
    text.replace(at, name.size(), address);
  return text;
}

// "0" stands in for schemes without a port listed here, so the origin text keeps its shape.
std::string default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return "80";
  if (scheme == "https" || scheme == "wss") return "443";
  if (scheme == "ftp") return "21";
  return "0";
}

}  // namespace

std::optional<std::string> origin_text(std::string_view url) {
  auto parsed = net::parse_web_url(url);
  if (!parsed) return std::nullopt;
  // The serialised form: scheme ":" and, with an authority, "//" userinfo "@" host ":" port.
  std::string_view rest = std::string_view(parsed->text).substr(parsed->scheme.size() + 1);
  std::string host;
  std::string port;
  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
    // User information is cut off before the port is sought, because "user:word@host" has a colon
    // of its own.
    if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    const auto bracket = authority.rfind(']');
    const auto colon = authority.rfind(':');
    // A colon inside brackets belongs to an IPv6 address. In "[::1]:8080" the last colon follows
    // the bracket and starts the port; in "[::1]" it precedes the bracket, so the whole text is
    // the host.
    if (colon != std::string_view::npos && (bracket == std::string_view::npos || colon > bracket)) {
      host = authority.substr(0, colon);
      port = authority.substr(colon + 1);
    } else {
      host = authority;
    }
  }
  if (port.empty()) port = default_port(parsed->scheme);
  return with_loopback_address(parsed->scheme + "://" + host + ":" + port);
}

std::string base_text(std::string_view url) {
  while (url.ends_with('/')) url.remove_suffix(1);
  return with_loopback_address(std::string(url));
}

boost::asio::awaitable<std::optional<std::string>> main_window_url(framework::app& app) {
  auto read = [&app]() -> std::optional<std::string> {
    // The handle need not be an application with windows; the cast then gives null and the caller
    // leaves everything as it is.
    auto* windows = dynamic_cast<framework::application*>(&app);
    if (windows == nullptr) return std::nullopt;
    const auto main = windows->get_window("main");
    if (!main) return std::nullopt;
    return main->url();
  };
  co_return co_await framework::on_main_thread(app, read);
}

boost::asio::awaitable<void> reload_main_after_join(framework::app& app, engine_navigator navigate) {
  auto read_local = [&app] { return engine::local_engine_url(app); };
  const std::string local = co_await framework::on_blocking_pool(app, read_local);
  const auto shown = co_await main_window_url(app);
  if (!shown) co_return;
  const auto origin = origin_text(*shown);
  if (!origin || *origin != base_text(local)) co_return;
  // Holding navigate by reference works because it is a by-value parameter in the coroutine frame,
  // which lasts until the awaited call is done.
  auto reload = [&app, &navigate] {
    if (auto* windows = dynamic_cast<framework::application*>(&app)) (void)navigate(*windows);
  };
  co_await framework::on_main_thread(app, reload);
}

}  // namespace tovane::hub
