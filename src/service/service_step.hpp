#pragma once
// One recorded action of the server commands, and how a list of them reaches the page.

#include <string>
#include <vector>

#include "json/value.hpp"

namespace tovane::service {

struct ServiceStep {
  std::string label;
  std::string detail;
  bool ok = false;
};

// {"detail", "label", "ok"}, members in byte order. Never fails.
json::value step_json(const ServiceStep& step);

// The steps as a JSON array, in list order.
json::value steps_json(const std::vector<ServiceStep>& steps);

}  // namespace tovane::service
