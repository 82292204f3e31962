/*
 * Turns recorded steps into JSON for the page, one object per step; an empty list becomes an empty
 * array, not null.
 */
#include "service/service_step.hpp"

#include "json/tree.hpp"

namespace tovane::service {

json::value step_json(const ServiceStep& step) {
  json::value out = json::value::object();
  out["label"] = step.label;
  out["detail"] = step.detail;
  out["ok"] = step.ok;
  return json::with_sorted_members(out);
}

json::value steps_json(const std::vector<ServiceStep>& steps) {
  json::value out = json::value::array();
  for (const auto& step : steps) out.push_back(step_json(step));
  return out;
}

}  // namespace tovane::service
