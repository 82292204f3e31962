/*
 * Asks a server over HTTP whether it answers, sets its network policy to closed, and words each
 * outcome as a step. Both coroutines build a client pinned to the given fingerprint and judge the
 * reply by its status alone. A client that cannot be built, a missing reply and a refusing status
 * all end in a step whose ok is false, not in an error result. start_failure_text joins such
 * failed steps into one message.
 */
#include "service/first_health_check.hpp"

#include <chrono>

#include <boost/asio/this_coro.hpp>

#include "framework/thread_calls.hpp"
#include "hub/pin_verifier.hpp"
#include "hub/team_client.hpp"
#include "net/http_client.hpp"

namespace tovane::service {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// Counts probes, not seconds: 45 probes refused at once take about 45 s through their 1 s pauses,
// and slow ones take longer. The failure text below spells the number out, so change both
// together.
constexpr int health_attempts = 45;
constexpr const char* health_label = "Eerste gezondheidscheck";
constexpr const char* gate_label = "Poort naar buiten dicht";

}  // namespace

asio::awaitable<ServiceStep> first_health_check(framework::app& app, std::string url, std::string fingerprint) {
  const auto& clock = app.clock();
  bool answered = false;
  // One client serves all probes. If it cannot be built the loop is skipped and the step fails
  // without any waiting.
  if (auto client = hub::build_pinned_client(fingerprint, clock.real(4s))) {
    const auto executor = co_await asio::this_coro::executor;
    const auto server = hub::team_target::at_address(url, fingerprint);
    for (int attempt = 0; attempt < health_attempts && !answered; ++attempt) {
      // Only the status decides: the body is never read, so a long or endless one cannot hold the probe.
      auto reply = co_await net::fetch_head(
          executor, hub::team_request(*client, server, "GET", "/api/health", hub::device_headers::none));
      answered = reply && net::is_success(reply->status);
      if (answered) break;
      co_await framework::sleep_for(app, 1s);
    }
  }
  if (answered) co_return ServiceStep{health_label, "de server antwoordt", true};
  co_return ServiceStep{health_label, "de server antwoordde niet binnen 45 seconden \xE2\x80\x94 kijk in server.log",
                        false};
}

asio::awaitable<ServiceStep> close_outbound_gate(framework::app& app, std::string url, std::string fingerprint) {
  bool closed = false;
  if (auto client = hub::build_pinned_client(fingerprint, app.clock().real(8s))) {
    auto request = hub::team_request(*client, hub::team_target::at_address(url, fingerprint), "PUT",
                                     "/api/v1/network/policy", hub::device_headers::none);
    json::value body = json::value::object();
    body["gate"] = closed_gate_value();
    request.json_body(body);
    auto reply = co_await net::fetch_head(co_await asio::this_coro::executor, std::move(request));
    closed = reply && net::is_success(reply->status);
  }
  if (closed) co_return ServiceStep{gate_label, "er gaat niets naar buiten", true};
  co_return ServiceStep{gate_label, "niet gelukt: zet hem dicht in Netwerk \xE2\x80\xBA Server", false};
}

json::value closed_gate_value() { return "closed"; }

std::string start_failure_text(const std::vector<ServiceStep>& steps) {
  std::string text = "De server startte niet. ";
  // Turns false at the first failed step, not the first step, so passed steps leave no stray
  // separator: passed A, failed B and C give "B: … · C: …" after the opening sentence.
  bool first = true;
  for (const auto& step : steps) {
    if (step.ok) continue;
    if (!first) text += " \xC2\xB7 ";
    text += step.label + ": " + step.detail;
    first = false;
  }
  return text;
}

}  // namespace tovane::service
