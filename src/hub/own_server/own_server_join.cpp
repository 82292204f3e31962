/*
 * Runs the launch-time sequence around the own server: wait until it answers, join it, settle the
 * display name, copy the data. Each stage is bounded by a number of tries, and running out of them
 * leads on to the next stage instead of ending the sequence. The main window is loaded anew only
 * if it shows the page that the restart or the join concerns, which is decided by comparing
 * origins. The join, repair and copy steps come in through own_server_steps, so they can be
 * replaced.
 */
#include "hub/own_server/own_server_join.hpp"

#include <chrono>
#include <exception>
#include <optional>
#include <utility>

#include <boost/url/parse.hpp>

#include "base/log.hpp"
#include "config/config_file.hpp"
#include "engine/engine_urls.hpp"
#include "framework/thread_calls.hpp"
#include "hub/pin_verifier.hpp"
#include "hub/proxy/team_runtime.hpp"
#include "hub/team_client.hpp"
#include "net/http_client.hpp"
#include "net/url.hpp"
#include "net/web_url.hpp"

namespace tovane::hub {
namespace {

constexpr std::chrono::seconds restart_pause{8};
// The pause also follows the last try: 45 pauses of 2 s make 90 s, and up to 270 s when each
// request uses its full 4 s.
constexpr int readiness_tries = 45;
constexpr std::chrono::seconds readiness_timeout{4};
constexpr std::chrono::seconds readiness_pause{2};
// When all attempts fail, the pauses alone add 24 times 5 s, thus 120 s, before the name checks
// begin.
constexpr int join_attempts = 24;
constexpr std::chrono::seconds join_pause{5};
constexpr int repair_checks = 4;
constexpr std::chrono::seconds repair_pause{10};

std::string with_loopback_address(std::string text) {
  static constexpr std::string_view name = "localhost";
  static constexpr std::string_view address = "127.0.0.1";
  // The search resumes behind the inserted address, so each occurrence is replaced once.
  for (auto at = text.find(name); at != std::string::npos; at = text.find(name, at + address.size()))
    text.replace(at, name.size(), address);
  return text;
}

unsigned default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  // The 0 is written out as ":0" by origin_text.
  return 0;
}

// The URL "main" shows, read on the main thread; none when there is no such window or no URL.
boost::asio::awaitable<std::optional<std::string>> main_window_url(framework::application& app) {
  auto read = [&app]() -> std::optional<std::string> {
    const auto main = app.get_window("main");
    if (!main) return std::nullopt;
    return main->url();
  };
  co_return co_await framework::on_main_thread(app, read);
}

// Whether "main" shows a page of base.
boost::asio::awaitable<bool> main_shows(framework::application& app, const std::string& base) {
  const auto shown = co_await main_window_url(app);
  // A missing window or URL counts as not showing the page, so no navigation follows.
  co_return shown&& shows_base(*shown, base);
}

// One join attempt; none when it threw, which is logged and counts as a failed attempt.
boost::asio::awaitable<std::optional<own_join_result>> try_join(framework::app& app, const own_server_steps& steps) {
  try {
    // Awaited inside the try, because an exception from the step surfaces at the await.
    co_return co_await steps.join_attempt(app);
  } catch (const std::exception& e) {
    log_failed_round("own server join", e);
  }
  co_return std::nullopt;
}

// One name check; a check that threw is logged and counts as one that did not settle.
boost::asio::awaitable<bool> try_repair(framework::app& app, const own_server_steps& steps) {
  try {
    co_return co_await steps.repair_name(app);
  } catch (const std::exception& e) {
    log_failed_round("own server name repair", e);
  }
  co_return false;
}

// The navigation runs on the main thread; its error is dropped there.
void post_navigation(framework::application& app, const engine_navigator& navigate) {
  // The navigator is copied into the task, which may run after the caller has returned; app is
  // held by reference and must outlive it.
  app.post_main([&app, navigate] { navigate(app); });
}

}  // namespace

std::optional<std::string> origin_text(std::string_view url) {
  const auto parsed = net::parse_web_url(url);
  if (!parsed) return std::nullopt;
  const auto view = boost::urls::parse_uri(parsed->text);
  if (!view) return std::nullopt;
  const std::string scheme(view->scheme());
  std::string text = scheme + "://" + std::string(view->encoded_host()) + ":";
  text += view->has_port() && !view->port().empty() ? std::string(view->port()) : std::to_string(default_port(scheme));
  return text;
}

bool shows_base(std::string_view window_url, std::string_view base_url) {
  const auto origin = origin_text(window_url);
  if (!origin) return false;
  // Joined to no path, the base is left without its trailing slashes.
  return with_loopback_address(*origin) == with_loopback_address(net::join_url(base_url, ""));
}

// Returns in the same way whether the server answered, the tries ran out or there is no own entry;
// the caller goes on in each case.
boost::asio::awaitable<void> wait_for_own_server(framework::app& app) {
  const auto config = config::load_config();
  const auto* own = config::first_own_entry(config.servers);
  if (own == nullptr) co_return;
  auto client = build_pinned_client(own->cert_fp, app.clock().real(readiness_timeout));
  if (!client) co_return;
  const auto target = team_target::at_address(own->url, own->cert_fp);
  for (int attempt = 0; attempt < readiness_tries; ++attempt) {
    auto reply = co_await net::fetch_reply(app.executor(),
                                           team_request(*client, target, "GET", "/api/health", device_headers::none));
    // Any other status counts as not ready yet, just like no reply.
    if (reply && net::is_success(reply->response.status)) co_return;
    co_await framework::sleep_for(app, readiness_pause);
  }
}

boost::asio::awaitable<void> reload_main_after_restart(framework::application& app, const engine_navigator& navigate) {
  const auto proxy = team_proxy_url(app);
  if (!proxy || !co_await main_shows(app, *proxy)) co_return;
  log_line("server restarted: reloading the app from it");
  post_navigation(app, navigate);
}

boost::asio::awaitable<void> reload_main_after_join(framework::application& app, const engine_navigator& navigate) {
  const std::string local = engine::local_engine_url(app);
  // A window that shows something else by now is left where it is.
  if (co_await main_shows(app, local)) post_navigation(app, navigate);
}

boost::asio::awaitable<void> join_own_server(framework::application& app, bool restarted, engine_navigator navigate,
                                             own_server_steps steps) {
  if (restarted) co_await framework::sleep_for(app, restart_pause);
  co_await wait_for_own_server(app);
  if (restarted) co_await reload_main_after_restart(app, navigate);

  for (int attempt = 0; attempt < join_attempts; ++attempt) {
    const auto result = co_await try_join(app, steps);
    // Leaves only the loop: the name check and the copy still run, since the app may already be a
    // member.
    if (result && result->outcome == own_join_outcome::nothing_to_do) break;
    if (result && result->outcome == own_join_outcome::joined) {
      log_line("team: this app is now a member of the server on this machine");
      co_await reload_main_after_join(app, navigate);
      break;
    }
    // An attempt that threw has no result and was already logged in try_join.
    if (result) log_line("team: joining the server on this machine: " + result->error);
    co_await framework::sleep_for(app, join_pause);
  }

  for (int check = 0; check < repair_checks; ++check) {
    if (co_await try_repair(app, steps)) break;
    co_await framework::sleep_for(app, repair_pause);
  }

  // Called without a handler, so a replacement for this step must keep its exceptions to itself.
  co_await steps.copy_data(app);
}

}  // namespace tovane::hub
