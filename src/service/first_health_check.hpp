#pragma once
// The last stages of the server install: waiting for the new server's first answer through a
// client pinned to its fingerprint, and closing its outbound gate.

#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "framework/app.hpp"
#include "json/value.hpp"
#include "service/service_step.hpp"

namespace tovane::service {

// Up to 45 probes of GET {url}/api/health through one pinned client (4 s each), each failure
// followed by a 1 s pause on the app's clock; ok on the first 2xx answer. Only the heads are read.
boost::asio::awaitable<ServiceStep> first_health_check(framework::app& app, std::string url, std::string fingerprint);

// PUT {url}/api/v1/network/policy with {"gate":"closed"} through a pinned client (8 s); ok on 2xx.
// Only the head is read.
boost::asio::awaitable<ServiceStep> close_outbound_gate(framework::app& app, std::string url, std::string fingerprint);

// The value the gate request sends under "gate".
json::value closed_gate_value();

// "De server startte niet. " and every failed step as "label: detail", joined by " · ".
std::string start_failure_text(const std::vector<ServiceStep>& steps);

}  // namespace tovane::service
