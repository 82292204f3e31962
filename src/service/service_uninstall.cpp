/*
 * Runs the removal script once through PowerShell and reports the outcome as a single step.
 */
#include "service/service_uninstall.hpp"

#include "json/tree.hpp"
#include "service/hidden_runner.hpp"
#include "service/service_step.hpp"

namespace tovane::service {

boost::asio::awaitable<json::value> service_uninstall(framework::app& app) {
  hidden_command removal{"powershell", {"-NoProfile", "-Command", std::string(removal_script)}};
  const bool ok = co_await run_hidden(app, std::move(removal));
  json::value answer = json::value::object();
  // A failed run shows only as ok false in this step; the answer keeps its shape.
  const std::vector<ServiceStep> steps{{"Taak TovaneServer verwijderd", "", ok}};
  answer["steps"] = steps_json(steps);
  answer["data_kept"] = true;
  co_return json::with_sorted_members(answer);
}

}  // namespace tovane::service
